// The receiving thread: handles server messages as they arrive and, whenever the server
// has been quiet for one frame period, flushes the input queue and requests an update; when
// it ends by itself, it says why.
#include "core/internal.h"
#include "core/log.h"
#include "core/pool.h"
#include "io/bytes.h"
#include "io/socket.h"
#include "rfbproto.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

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

// Sends the queued input and then the update request, in one send: in two, the request would
// wait for the acknowledgement of the input where Nagle's rule holds, and through TLS each
// would be a record of its own. The queue is emptied whatever the result, so a message is
// never sent twice. It is taken out under the mutex, with the view, and sent after the mutex
// is released: a server that stops reading blocks this send for as long as the connection
// lives, and the viewer's queue calls and hand-offs must not wait for it. updateRequest
// belongs to this thread and needs no lock. 0 after a failed or short send.
static int flushAndRequest(VncSession *session) {
    uint8_t pending[kOutBufferSize + kUpdateRequestSize];
    SDL_mutexP(session->mutex);
    const int queued = session->outLength;
    memcpy(pending, session->outBuffer, size_t(queued));
    session->outLength = 0;
    const int viewSet = session->viewSet;
    const SDL_Rect view = session->viewRect;
    SDL_mutexV(session->mutex);
    int length = queued;
    if (prepareRequest(session, viewSet, view)) {
        memcpy(pending + length, session->updateRequest, kUpdateRequestSize);
        length += kUpdateRequestSize;
    }
    session->updateRequest[1] = 1;
    if (length == 0 || vncSend(session, pending, length) == length)
        return 1;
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
    SDL_mutexV(session->mutex);
}

int vncClientThread(void *data) {
    auto *session = static_cast<VncSession *>(data);
    const int timeout = 1000000 / session->frameRate;
    session->running = 1;
    // stopRequested is looked at before and after the wait: teardown's shutdown wakes the
    // wait or any receive or send, and the loop then leaves without another system call.
    while (session->running && !session->internals->stopRequested.load()) {
        if (session->threadDelay > 0)
            SDL_Delay(Uint32(session->threadDelay));
        int ready = vncWaitReadable(session, timeout);
        if (session->internals->stopRequested.load())
            break;
        if (ready > 0) {
            // One whole message; nothing goes out while the server keeps sending.
            session->running = vncProcessMessage(session);
            continue;
        }
        // Quiet for one period, or the wait failed: both are handled as a time-out. A Tight
        // rectangle that a decode worker found broken meanwhile ends the stream here.
        if (vncPoolFailed(session)) {
            session->running = 0;
            break;
        }
        session->running = flushAndRequest(session);
    }
    // The decode workers' last jobs are committed (or dropped), and the first failure in
    // wire order logged, before the thread says why it ended.
    vncPoolFinish(session);
    // A stop that teardown asked for is no lost link.
    if (!session->internals->stopRequested.load())
        endLink(session);
    return 0;
}
