// Asking the server for a desktop size: the SetDesktopSize that waits for the receiving
// thread and its send, the restore of the size a session found, and the hand-over of that
// size from a lost session to the one that replaces it.
#include "internal.h"
#include "rfbproto.h"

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
        const uint64_t before = desktop.answers;
        const Uint32 start = SDL_GetTicks();
        for (;;) {
            const Uint32 spent = SDL_GetTicks() - start;
            if (desktop.answers != before || session->linkState != kVncLinkUp || spent >= Uint32(timeoutMs))
                break;
            SDL_CondWaitTimeout(desktop.answered, session->mutex, Uint32(timeoutMs) - spent);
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
