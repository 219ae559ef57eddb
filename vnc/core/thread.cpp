// The receiving thread: handles server messages as they arrive and paces what it sends. In
// frame pace, whenever the server has been quiet for one frame period, it flushes the input
// queue and requests an update; in live pace it sends queued input at once and keeps one
// request outstanding, or the server's continuous updates on for the area in view. When it
// ends by itself, it says why.
#include "core/internal.h"
#include "core/log.h"
#include "core/pace.h"
#include "core/pool.h"
#include "core/queue.h"
#include "core/resize.h"
#include "io/bytes.h"
#include "io/socket.h"
#include "rfbproto.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

// The rectangle of an incremental request, given the view the viewer last told: the whole
// framebuffer, or the view widened by the margin and clipped to the framebuffer. 0 when that
// leaves nothing to ask for.
static int requestArea(const VncSession *session, int viewSet, const SDL_Rect &view, int *x, int *y,
                       int *width, int *height) {
    const int fbWidth = session->fbWidth, fbHeight = session->fbHeight;
    if (!viewSet) {
        *x = *y = 0;
        *width = fbWidth;
        *height = fbHeight;
        return 1;
    }
    int left = std::max(0, view.x - kVncViewMargin);
    int top = std::max(0, view.y - kVncViewMargin);
    int right = std::min(fbWidth, view.x + view.w + kVncViewMargin);
    int bottom = std::min(fbHeight, view.y + view.h + kVncViewMargin);
    *x = left;
    *y = top;
    *width = right - left;
    *height = bottom - top;
    return *width > 0 && *height > 0;
}

// Makes updateRequest the next request: one for the whole framebuffer (not incremental)
// stays as it was built; an incremental one gets the area. 0 when none is due.
static int prepareRequest(VncSession *session, int viewSet, const SDL_Rect &view) {
    uint8_t *request = session->updateRequest;
    if (request[1] == 0)
        return 1;
    int x = 0, y = 0, width = 0, height = 0;
    if (!requestArea(session, viewSet, view, &x, &y, &width, &height))
        return 0;
    putU16(request + 2, uint16_t(x));
    putU16(request + 4, uint16_t(y));
    putU16(request + 6, uint16_t(width));
    putU16(request + 8, uint16_t(height));
    return 1;
}

int vncRequestUpdate(VncSession *session) {
    SDL_mutexP(session->mutex);
    const int viewSet = session->viewSet;
    const SDL_Rect view = session->viewRect;
    SDL_mutexV(session->mutex);
    int sent = kUpdateRequestSize;
    if (prepareRequest(session, viewSet, view))
        sent = vncSend(session, session->updateRequest, kUpdateRequestSize);
    session->updateRequest[1] = 1;
    return sent == kUpdateRequestSize;
}

// What a pace keeps between sends, in microseconds of the monotonic clock.
struct Pacer {
    int64_t period;    // one frame period
    int64_t lastSent;  // the last update request (live pace), or the last flush (frame pace)
    int outstanding;   // live pace, without continuous updates: a request waits for its answer
    SDL_Rect asked;    // the area of the last incremental request
    SDL_Rect enabled;  // the area continuous updates are on for
    int64_t lastArea;  // when the continuous area was last sent
};

constexpr int64_t kNever = INT64_MAX;
// Room for the messages the pace adds to the queued input: EnableContinuousUpdates, up to four
// requests for the parts that came into view, and the full request.
constexpr int kPaceMessagesSize = kEnableContinuousSize + 5 * kUpdateRequestSize;

static int64_t nowMicros() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

static bool sameRect(const SDL_Rect &a, const SDL_Rect &b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

// The area a session asks for, as an SDL rectangle; 0 when there is none.
static int areaOf(const VncSession *session, int viewSet, const SDL_Rect &view, SDL_Rect *area) {
    int x = 0, y = 0, width = 0, height = 0;
    if (!requestArea(session, viewSet, view, &x, &y, &width, &height))
        return 0;
    *area = SDL_Rect{int16_t(x), int16_t(y), uint16_t(width), uint16_t(height)};
    return 1;
}

static void putRequest(uint8_t *message, uint8_t incremental, const SDL_Rect &area) {
    message[0] = kMsgFramebufferUpdateRequest;
    message[1] = incremental;
    putU16(message + 2, uint16_t(area.x));
    putU16(message + 4, uint16_t(area.y));
    putU16(message + 6, area.w);
    putU16(message + 8, area.h);
}

// Up to four rectangles that cover what of now lies outside before: the bands above and below
// before, then those left and right of it between. Their count.
static int uncovered(const SDL_Rect &now, const SDL_Rect &before, SDL_Rect parts[4]) {
    const int left = now.x, top = now.y, right = now.x + now.w, bottom = now.y + now.h;
    const int oldLeft = std::max(left, int(before.x)), oldRight = std::min(right, before.x + before.w);
    const int oldTop = std::max(top, int(before.y)), oldBottom = std::min(bottom, before.y + before.h);
    if (oldLeft >= oldRight || oldTop >= oldBottom) {
        parts[0] = now;
        return 1;
    }
    int count = 0;
    auto add = [&](int x0, int y0, int x1, int y1) {
        if (x1 > x0 && y1 > y0)
            parts[count++] = SDL_Rect{int16_t(x0), int16_t(y0), uint16_t(x1 - x0), uint16_t(y1 - y0)};
    };
    add(left, top, right, oldTop);
    add(left, oldBottom, right, bottom);
    add(left, oldTop, oldLeft, oldBottom);
    add(oldRight, oldTop, right, oldBottom);
    return count;
}

// Continuous updates, once the server has said it has them: turned on for the area (again
// after another EndOfContinuousUpdates, at most once a frame period), and when the area
// changes, the new area with a non-incremental request for each part that came into view, at
// most once a frame period. A request for the whole framebuffer that is due (after a resize)
// goes out as it is; no incremental request does. Appends to message at *length; when the
// area waits for its period, *deadline is when it may go.
static void appendContinuous(VncSession *session, Pacer *pacer, int haveArea, const SDL_Rect &area,
                             int64_t now, uint8_t *message, int *length, int64_t *deadline) {
    VncInternals *in = session->internals;
    uint8_t *request = session->updateRequest;
    const bool full = request[1] == 0;
    const bool off = in->pace.continuous == kVncContinuousOff;
    if (haveArea && (off || !sameRect(area, pacer->enabled))) {
        // A resized framebuffer's area goes with its request, without waiting.
        if (!full && now < pacer->lastArea + pacer->period) {
            *deadline = std::min(*deadline, pacer->lastArea + pacer->period);
        } else {
            uint8_t *enable = message + *length;
            enable[0] = kMsgEnableContinuousUpdates;
            enable[1] = 1;
            putU16(enable + 2, uint16_t(area.x));
            putU16(enable + 4, uint16_t(area.y));
            putU16(enable + 6, area.w);
            putU16(enable + 8, area.h);
            *length += kEnableContinuousSize;
            SDL_Rect parts[4];
            const int count = off || full ? 0 : uncovered(area, pacer->enabled, parts);
            for (int i = 0; i < count; i++, *length += kUpdateRequestSize)
                putRequest(message + *length, 0, parts[i]);
            pacer->enabled = area;
            pacer->lastArea = now;
            in->pace.continuous = kVncContinuousOn;
        }
    }
    if (full) {
        memcpy(message + *length, request, kUpdateRequestSize);
        *length += kUpdateRequestSize;
        request[1] = 1;
    }
}

// Live pace without continuous updates: one request outstanding. The next goes out once the
// answer to the last is committed, or when the area changed (it takes the place of the one
// the server holds), and never sooner than one frame period after the last. 0 when a decode
// of the answer failed.
static int appendRequest(VncSession *session, Pacer *pacer, int haveArea, const SDL_Rect &area, int64_t now,
                         uint8_t *message, int *length, int64_t *deadline) {
    uint8_t *request = session->updateRequest;
    const bool full = request[1] == 0;
    const bool moved = haveArea && !sameRect(area, pacer->asked);
    if (pacer->outstanding && !moved)
        return 1;
    if (!full && !haveArea)
        return 1;
    if (now < pacer->lastSent + pacer->period) {
        *deadline = std::min(*deadline, pacer->lastSent + pacer->period);
        return 1;
    }
    // The answer's decode workers may still be at it: the request goes out once it is whole.
    if (!vncPoolFinish(session))
        return 0;
    if (full) {
        memcpy(message + *length, request, kUpdateRequestSize);
        request[1] = 1;
        pacer->asked = SDL_Rect{0, 0, session->fbWidth, session->fbHeight};
    } else {
        putRequest(message + *length, 1, area);
        pacer->asked = area;
    }
    *length += kUpdateRequestSize;
    pacer->outstanding = 1;
    pacer->lastSent = now;
    return 1;
}

// Sends the queued input and then the update request, in one send: in two, the request would
// wait for the acknowledgement of the input where Nagle's rule holds, and through TLS each
// would be a record of its own. The queue is emptied whatever the result, so a message is
// never sent twice. It is taken out under the mutex, with the view, and sent after the mutex
// is released: a server that stops reading blocks this send for as long as the connection
// lives, and the viewer's queue calls and hand-offs must not wait for it. updateRequest
// belongs to this thread and needs no lock. 0 after a failed or short send.
// With continuous updates (the server's 150 came) the pace's messages take the request's
// place. In live pace the request follows the pace's rules (appendRequest); *deadline is then
// when the next message is due, kNever for none. With holdAnswers, fence answers that would go
// out alone stay for the next send (more of the server's data waits to be handled).
static int flushAndRequest(VncSession *session, Pacer *pacer, int64_t *deadline, bool holdAnswers = false) {
    uint8_t pending[kVncAnswerBytes + kOutBufferSize + kPaceMessagesSize];
    VncInternals *in = session->internals;
    // Live pace's fence answers go first, in the same send.
    const int answered = in->pace.answerLength;
    memcpy(pending, in->pace.answers, size_t(answered));
    in->pace.answerLength = 0;
    SDL_mutexP(session->mutex);
    const int queued = answered + session->outLength;
    memcpy(pending + answered, session->outBuffer, size_t(session->outLength));
    session->outLength = 0;
    in->pace.pointerTail = -1;
    const int viewSet = session->viewSet;
    const SDL_Rect view = session->viewRect;
    SDL_mutexV(session->mutex);
    int length = queued;
    int going = 1;
    *deadline = kNever;
    if (in->pace.continuous != kVncContinuousUnknown || in->pace.live) {
        SDL_Rect area = {};
        const int haveArea = areaOf(session, viewSet, view, &area);
        const int64_t now = nowMicros();
        if (in->pace.continuous != kVncContinuousUnknown)
            appendContinuous(session, pacer, haveArea, area, now, pending, &length, deadline);
        else
            going = appendRequest(session, pacer, haveArea, area, now, pending, &length, deadline);
    } else {
        if (prepareRequest(session, viewSet, view)) {
            memcpy(pending + length, session->updateRequest, kUpdateRequestSize);
            length += kUpdateRequestSize;
        }
        session->updateRequest[1] = 1;
    }
    if (holdAnswers && length == answered) {
        in->pace.answerLength = answered;  // still in answers, where they were
        return going;
    }
    if (length == 0 || vncSend(session, pending, length) == length)
        return going;
    vncLogSessionError(session, queued > 0 ? "vncClientThread: Write error on client-to-server data.\n"
                                           : "vncClientThread: Write error on update request.\n");
    return 0;
}

// Tells the viewer why the thread ended by itself: with the connection, or at a message the
// library could not handle; the line it logged, else the failed call's text, else the
// server's close.
static void endLink(VncSession *session) {
    const VncInternals *in = session->internals;
    const char *reason = in->loggedError[0] != '\0'   ? in->loggedError
                         : in->streamError[0] != '\0' ? in->streamError
                                                      : "closed by the server";
    SDL_mutexP(session->mutex);
    session->linkState = in->streamEnded ? kVncLinkLost : kVncLinkProtocol;
    snprintf(session->linkReason, sizeof session->linkReason, "%s", reason);
    // A restore that waits for the server's answer gets none now.
    SDL_CondBroadcast(in->desktop.answered);
    SDL_mutexV(session->mutex);
    // A viewer that sleeps until it is told learns of it at once.
    vncNotifyViewer(session);
}

// Frame pace: one wait of a frame period at a time; a message when the server sent one, a
// flush and a request when it stayed quiet. Once continuous updates are on the server never
// stays quiet for long, so the flush then comes once a frame period, quiet or not.
static void runFrames(VncSession *session, Pacer *pacer) {
    const int timeout = int(pacer->period);
    int64_t unused = 0;
    // stopRequested is looked at before and after the wait: teardown's shutdown wakes the
    // wait or any receive or send, and the loop then leaves without another system call.
    while (session->running && !session->internals->stopRequested.load()) {
        if (session->threadDelay > 0)
            SDL_Delay(Uint32(session->threadDelay));
        const bool continuous = session->internals->pace.continuous != kVncContinuousUnknown;
        int wait = timeout;
        if (continuous)
            wait = int(std::clamp<int64_t>(pacer->lastSent + pacer->period - nowMicros(), 0, timeout));
        int ready = vncWaitReadable(session, wait);
        if (session->internals->stopRequested.load())
            break;
        if (ready > 0) {
            // One whole message; nothing goes out while the server keeps sending, but for a
            // desktop size this client asks for, or a new size its answer made: their next
            // update request goes at once.
            session->running = vncProcessMessage(session);
            if (session->running && vncDesktopWantsRequest(session)) {
                pacer->lastSent = nowMicros();
                session->running = vncSendDesktopRequest(session) && flushAndRequest(session, pacer, &unused);
                continue;
            }
            if (!continuous || nowMicros() < pacer->lastSent + pacer->period)
                continue;
        }
        // Quiet for one period, or the wait failed: both are handled as a time-out. A Tight
        // rectangle that a decode worker found broken meanwhile ends the stream here.
        if (!session->running || vncPoolFailed(session)) {
            session->running = 0;
            break;
        }
        pacer->lastSent = nowMicros();
        session->running = vncSendDesktopRequest(session) && flushAndRequest(session, pacer, &unused);
    }
}

// Live pace: what the viewer queued goes out as soon as the wake descriptor says so, between
// any two messages, and the requests or the continuous area as soon as their rules allow;
// the wait lasts until the server sends, the viewer wakes it, or the next message is due.
static void runLive(VncSession *session, Pacer *pacer) {
    VncInternals *in = session->internals;
    // The open's request for the whole framebuffer is the one outstanding.
    pacer->lastSent = nowMicros();
    pacer->outstanding = 1;
    pacer->asked = SDL_Rect{0, 0, session->fbWidth, session->fbHeight};
    int64_t deadline = kNever;
    while (session->running && !in->stopRequested.load()) {
        // A fence that waits in the receive buffer is read before anything goes out, so that
        // a server's fences in a row are answered in one send; nothing waits longer for it.
        // Fence answers alone wait as long as more of what the server sent is buffered: a
        // server that puts fences around each update (Xtigervnc) then gets both answers in
        // one send. They still go before the thread waits for the server, here or in a
        // receive inside a message (the reader sends them first), and before the next
        // message is handled when a fence asked so (BlockAfter, SyncNext).
        const int buffered = vncBufferedBytes(session);
        const bool fenceNext = buffered > 0 && vncBufferedData(session)[0] == kMsgServerFence;
        if (!fenceNext) {
            // A desktop size this client asks for goes with the rest, as soon as it waits; the
            // request for a new size's picture follows the pace's rules.
            vncDesktopWantsRequest(session);
            session->running =
                vncSendDesktopRequest(session) &&
                flushAndRequest(session, pacer, &deadline, buffered > 0 && vncAnswersMayWait(session));
            if (!session->running)
                break;
        }
        const int64_t left = deadline == kNever ? -1 : std::max<int64_t>(0, deadline - nowMicros());
        int ready = vncWaitWoken(session, int(std::min<int64_t>(left, INT_MAX)));
        if (in->stopRequested.load())
            break;
        if (ready > 0) {
            const uint64_t updates = in->framebufferUpdates;
            session->running = vncProcessMessage(session);
            if (in->framebufferUpdates != updates)
                pacer->outstanding = 0;
            continue;
        }
        // An interrupted wait is waited again; one that cannot wait would never wait.
        if (ready < 0 && errno != EINTR) {
            vncLogSessionError(session, "vncClientThread: Wait error.\n");
            session->running = 0;
        } else if (vncPoolFailed(session)) {
            session->running = 0;
        }
    }
    // The answers to the fences before a message that ended the stream still go, as they would
    // have before it; a send that fails then says nothing more.
    if (in->pace.answerLength > 0 && !in->stopRequested.load())
        vncSend(session, in->pace.answers, in->pace.answerLength);
    in->pace.answerLength = 0;
}

int vncClientThread(void *data) {
    auto *session = static_cast<VncSession *>(data);
    Pacer pacer = {};
    pacer.period = 1000000 / session->frameRate;
    pacer.lastArea = INT64_MIN / 2;
    session->running = 1;
    if (session->internals->pace.live)
        runLive(session, &pacer);
    else
        runFrames(session, &pacer);
    // The decode workers' last jobs are committed (or dropped), and the first failure in
    // wire order logged, before the thread says why it ended.
    vncPoolFinish(session);
    // A stop that teardown asked for is no lost link.
    if (!session->internals->stopRequested.load())
        endLink(session);
    return 0;
}
