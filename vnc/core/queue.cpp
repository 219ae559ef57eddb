// The input queue the viewer fills and the receiving thread flushes, and the hand-off
// between the two: updated framebuffer regions and sizes and the link's state to the
// viewer (and the news that there is some), the view to the receiving thread.
#include "core/queue.h"

#include "core/internal.h"
#include "core/pace.h"
#include "io/bytes.h"
#include "rfbproto.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

// The eventfd counts, so wakes before the thread looks cost one pass.
void vncWakeReceiver(const VncSession *session) {
    if (session->internals->pace.wakeFd < 0)
        return;
    const uint64_t one = 1;
    ssize_t written = write(session->internals->pace.wakeFd, &one, sizeof one);
    (void)written;
}

// Appends one whole client message to the out buffer under the session mutex; refuses it
// when it would not leave the buffer below kOutBufferSize, so a message is never split, and
// once the link is gone, as nothing would send it. In live pace a pointer motion replaces
// the motion queued last, when nothing came after it; the first message of a batch wakes
// the receiving thread.
static int queueMessage(VncSession *session, const uint8_t *message, int length) {
    if (session->mutex == nullptr || session->outBuffer == nullptr)
        return 0;
    VncInternals *in = session->internals;
    SDL_mutexP(session->mutex);
    const bool pointer = message[0] == kMsgPointerEvent;
    // A motion is a pointer event with the buttons of the one before it: a press or a
    // release is never replaced, and never moves.
    const bool motion = pointer && message[1] == in->pace.pointerMask;
    const bool wasEmpty = session->outLength == 0;
    int queued = 0;
    if (session->linkState != kVncLinkUp) {
    } else if (in->pace.live && motion && in->pace.pointerTail >= 0) {
        memcpy(session->outBuffer + in->pace.pointerTail, message, size_t(length));
        queued = 1;
    } else if (session->outLength + length < kOutBufferSize) {
        in->pace.pointerTail = in->pace.live && motion ? session->outLength : -1;
        memcpy(session->outBuffer + session->outLength, message, size_t(length));
        session->outLength += length;
        queued = 1;
    }
    if (queued && pointer)
        in->pace.pointerMask = message[1];
    SDL_mutexV(session->mutex);
    if (queued && wasEmpty)
        vncWakeReceiver(session);
    return queued;
}

// PointerEvent: type, button mask, x, y (big-endian u16 each).
int vncQueuePointerEvent(VncSession *session, int buttonMask, int x, int y) {
    uint8_t message[kPointerEventSize];
    message[0] = kMsgPointerEvent;
    message[1] = uint8_t(buttonMask);
    putU16(message + 2, uint16_t(x));
    putU16(message + 4, uint16_t(y));
    return queueMessage(session, message, kPointerEventSize);
}

// KeyEvent: type, down flag, two bytes padding, keysym (big-endian u32).
int vncQueueKeyEvent(VncSession *session, int down, uint32_t keysym) {
    uint8_t message[kKeyEventSize];
    message[0] = kMsgKeyEvent;
    message[1] = uint8_t(down);
    message[2] = message[3] = 0;
    putU32(message + 4, keysym);
    return queueMessage(session, message, kKeyEventSize);
}

int vncTakeUpdate(VncSession *session, SDL_Surface *target, SDL_Rect *outRect) {
    // The mutex changes only in open and close, never while the viewer runs; the
    // framebuffer is remade by a resize, so it is looked at under the mutex.
    if (session == nullptr || session->mutex == nullptr)
        return 0;
    SDL_mutexP(session->mutex);
    // The viewer has looked: what is committed from here on is news again.
    if (session->internals != nullptr)
        session->internals->notifyPending = 0;
    if (session->framebuffer == nullptr || !session->fbUpdated) {
        SDL_mutexV(session->mutex);
        return 0;
    }
    // Same rectangle as source and destination: the region lands at the same place, and
    // the blit writes the clipped rectangle back (width and height 0 when nothing is left).
    // A failed blit still ends the hand-off.
    SDL_BlitSurface(session->framebuffer, &session->updateRect, target, &session->updateRect);
    if (outRect != nullptr)
        *outRect = session->updateRect;
    session->fbUpdated = 0;
    SDL_mutexV(session->mutex);
    return 1;
}

int vncTakeFramebufferSize(VncSession *session, int *width, int *height) {
    if (session == nullptr || session->mutex == nullptr)
        return 0;
    SDL_mutexP(session->mutex);
    *width = session->fbWidth;
    *height = session->fbHeight;
    int resized = session->fbResized;
    session->fbResized = 0;
    SDL_mutexV(session->mutex);
    return resized;
}

int vncSetViewRect(VncSession *session, const SDL_Rect *view) {
    if (session == nullptr || session->mutex == nullptr)
        return 0;
    SDL_mutexP(session->mutex);
    session->viewSet = view != nullptr;
    if (view != nullptr)
        session->viewRect = *view;
    SDL_mutexV(session->mutex);
    // The new area goes out as soon as its frame period allows.
    if (session->internals != nullptr)
        vncWakeReceiver(session);
    return 1;
}

VncLinkState vncLinkState(VncSession *session, char *reason, size_t size) {
    if (session == nullptr || session->mutex == nullptr)
        return kVncLinkUp;
    SDL_mutexP(session->mutex);
    VncLinkState state = session->linkState;
    if (state != kVncLinkUp && reason != nullptr && size > 0)
        snprintf(reason, size, "%s", session->linkReason);
    SDL_mutexV(session->mutex);
    return state;
}

void vncNotifyViewer(VncSession *session) {
    VncInternals *in = session->internals;
    if (in->notifyEvent == 0 && in->notifyFd <= 0)
        return;
    SDL_mutexP(session->mutex);
    const int told = in->notifyPending;
    in->notifyPending = 1;
    SDL_mutexV(session->mutex);
    if (told)
        return;
    if (in->notifyEvent != 0) {
        SDL_Event event{};
        event.type = Uint8(in->notifyEvent);
        SDL_PushEvent(&event);
    }
    // The count wakes the viewer's wait; a full SDL queue cannot lose the news.
    if (in->notifyFd > 0) {
        const uint64_t one = 1;
        ssize_t written = write(in->notifyFd, &one, sizeof one);
        (void)written;
    }
}
