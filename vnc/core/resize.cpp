// The server's desktop layout as the session follows it, and asking the server for a size:
// the framebuffer that takes a layout's size, the answers to this client's requests, -resize's
// request at the first layout, the SetDesktopSize that waits for the receiving thread and its
// send, the restore of the size a session found, and the hand-over of that size from a lost
// session to the one that replaces it.
#include "core/resize.h"

#include "core/internal.h"
#include "core/log.h"
#include "core/queue.h"
#include "io/bytes.h"
#include "io/socket.h"
#include "rfbproto.h"

#include <chrono>
#include <cstdio>
#include <cstring>

// SetDesktopSize: type 251, padding, U16 width and height, U8 count, padding, then each
// screen as ExtendedDesktopSize gives it.
void vncQueueDesktopRequest(VncSession *session, const VncDesktopLayout *layout) {
    VncDesktopState &desktop = session->internals->desktop;
    uint8_t *message = desktop.request;
    message[0] = kMsgSetDesktopSize;
    message[1] = 0;
    putU16(message + 2, uint16_t(layout->width));
    putU16(message + 4, uint16_t(layout->height));
    message[6] = uint8_t(layout->screenCount);
    message[7] = 0;
    for (int i = 0; i < layout->screenCount; i++) {
        uint8_t *field = message + kSetDesktopSizeHeaderSize + i * kScreenSize;
        const VncScreen &screen = layout->screens[i];
        putU32(field, screen.id);
        putU16(field + 4, screen.x);
        putU16(field + 6, screen.y);
        putU16(field + 8, screen.width);
        putU16(field + 10, screen.height);
        putU32(field + 12, screen.flags);
    }
    desktop.requestLength = kSetDesktopSizeHeaderSize + layout->screenCount * kScreenSize;
    desktop.waiting.store(1);
}

int vncDesktopWantsRequest(VncSession *session) {
    VncDesktopState &desktop = session->internals->desktop;
    const bool now = desktop.requestNow;
    desktop.requestNow = false;
    return now || desktop.waiting.load();
}

// Taken out under the mutex and sent after it, as the input queue is.
int vncSendDesktopRequest(VncSession *session) {
    VncDesktopState &desktop = session->internals->desktop;
    if (!desktop.waiting.load())
        return 1;
    uint8_t message[kVncDesktopRequestBytes];
    SDL_mutexP(session->mutex);
    const int length = desktop.requestLength;
    memcpy(message, desktop.request, size_t(length));
    desktop.requestLength = 0;
    desktop.waiting.store(0);
    SDL_mutexV(session->mutex);
    if (length == 0)
        return 1;
    desktop.askedWidth = getU16(message + 2);
    desktop.askedHeight = getU16(message + 4);
    if (vncSend(session, message, length) == length)
        return 1;
    vncLogSessionError(session, "vncClientThread: Write error on desktop size request.\n");
    return 0;
}

int vncRestoreDesktopSize(VncSession *session, int timeoutMs) {
    if (session == nullptr || session->mutex == nullptr || session->thread == nullptr)
        return 0;
    VncDesktopState &desktop = session->internals->desktop;
    SDL_mutexP(session->mutex);
    const bool due = desktop.resized && session->linkState == kVncLinkUp &&
                     (session->fbWidth != desktop.found.width || session->fbHeight != desktop.found.height);
    int done = 0;
    if (due) {
        vncQueueDesktopRequest(session, &desktop.found);
        vncWakeReceiver(session);
        const uint64_t before = desktop.answers;
        // A monotonic clock: a device that sets its clock meanwhile must not stretch the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (desktop.answers != before || session->linkState != kVncLinkUp || left.count() <= 0)
                break;
            SDL_CondWaitTimeout(desktop.answered, session->mutex, Uint32(left.count()));
        }
        done = desktop.answers != before && desktop.lastStatus == kLayoutDone;
    }
    SDL_mutexV(session->mutex);
    return done;
}

void vncCarryDesktopSize(VncSession *to, VncSession *from) {
    if (to == nullptr || from == nullptr || to->mutex == nullptr || from->mutex == nullptr)
        return;
    VncDesktopState &previous = from->internals->desktop;
    SDL_mutexP(from->mutex);
    const bool resized = previous.resized;
    const VncDesktopLayout found = previous.found;
    SDL_mutexV(from->mutex);
    if (!resized)
        return;
    SDL_mutexP(to->mutex);
    to->internals->desktop.found = found;
    to->internals->desktop.foundKnown = true;
    to->internals->desktop.resized = true;
    SDL_mutexV(to->mutex);
}

// What a failed answer's status says, as the refusal line gives it.
static const char *refusalReason(int status, char *text, size_t size) {
    switch (status) {
    case kLayoutProhibited:
        return "prohibited";
    case kLayoutOutOfResources:
        return "out of resources";
    case kLayoutInvalid:
        return "invalid layout";
    case kLayoutForwarded:
        return "forwarded";
    default:
        snprintf(text, size, "status %i", status);
        return text;
    }
}

// The layout -resize asks for: the server's one screen, or its first (the others dropped),
// made the whole new framebuffer, its id and flags kept; a server that names no screen gets
// one of id 0.
static VncDesktopLayout wantedLayout(const VncDesktopState *desktop, const VncDesktopLayout *server) {
    VncDesktopLayout wanted;
    wanted.width = desktop->wantedWidth;
    wanted.height = desktop->wantedHeight;
    wanted.screenCount = 1;
    wanted.screens[0] = server->screenCount > 0 ? server->screens[0] : VncScreen{0, 0, 0, 0, 0, 0};
    wanted.screens[0].x = wanted.screens[0].y = 0;
    wanted.screens[0].width = uint16_t(wanted.width);
    wanted.screens[0].height = uint16_t(wanted.height);
    return wanted;
}

int vncFollowDesktopLayout(VncSession *session, const VncDesktopLayout *layout, int reason, int status) {
    VncDesktopState &desktop = session->internals->desktop;
    const bool first = !desktop.layoutSeen;
    desktop.layoutSeen = true;
    // The server's framebuffer is the rectangle's size, whatever the reason and the status.
    SDL_Surface *fresh = nullptr;
    if (layout->width != session->fbWidth || layout->height != session->fbHeight) {
        fresh = vncMakeFramebuffer(session, layout->width, layout->height, 1);
        if (fresh == nullptr)
            return 0;
    }
    const bool wanted = desktop.wantedWidth > 0;
    const bool ask =
        first && wanted && (layout->width != desktop.wantedWidth || layout->height != desktop.wantedHeight);
    // The new size and what it means for the quit's restore change in one hold of the mutex:
    // a viewer that has seen the size the session asked for and quits at once must find the
    // desktop marked as resized.
    SDL_mutexP(session->mutex);
    SDL_Surface *old = fresh != nullptr ? vncInstallFramebuffer(session, fresh) : nullptr;
    // A session that took the size over from a lost one keeps that one's.
    if (!desktop.foundKnown) {
        desktop.found = *layout;
        desktop.foundKnown = true;
    }
    if (desktop.asked && layout->width == desktop.wantedWidth && layout->height == desktop.wantedHeight)
        desktop.resized = true;
    if (ask) {
        const VncDesktopLayout request = wantedLayout(&desktop, layout);
        vncQueueDesktopRequest(session, &request);
        desktop.asked = true;
    }
    if (reason == kLayoutByThisClient) {
        desktop.answers++;
        desktop.lastStatus = status;
        SDL_CondBroadcast(desktop.answered);
    }
    SDL_mutexV(session->mutex);
    SDL_FreeSurface(old);
    // The first picture at the size asked for need not wait for the frame clock.
    if (reason == kLayoutByThisClient && status == kLayoutDone)
        desktop.requestNow = true;
    if (reason == kLayoutByThisClient && status != kLayoutDone) {
        char text[32];
        vncLogStatus("Resize to %ix%i refused: %s.\n", desktop.askedWidth, desktop.askedHeight,
                     refusalReason(status, text, sizeof text));
    }
    return 1;
}

void vncDesktopAfterUpdate(VncSession *session) {
    VncDesktopState &desktop = session->internals->desktop;
    if (desktop.wantedWidth == 0 || desktop.layoutSeen || desktop.toldCannot)
        return;
    desktop.toldCannot = true;
    vncLogStatus("Resize to %ix%i: the server cannot resize.\n", desktop.wantedWidth, desktop.wantedHeight);
}
