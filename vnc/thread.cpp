// The receiving thread: handles server messages as they arrive and, whenever the server
// has been quiet for one frame period, flushes the input queue and requests an update.
#include "internal.h"
#include "rfbproto.h"

#include <algorithm>
#include <cstring>

// Sends the queued input in one send and empties the queue whatever the result, so a
// message is never sent twice. The queue is taken out under the mutex and sent after it
// is released: a server that stops reading blocks this send for as long as the
// connection lives, and the viewer's queue calls and hand-offs must not wait for it.
// 0 after a failed or short send.
static int flushQueue(VncSession *session) {
    uint8_t pending[kOutBufferSize];
    SDL_mutexP(session->mutex);
    int length = session->outLength;
    memcpy(pending, session->outBuffer, size_t(length));
    session->outLength = 0;
    SDL_mutexV(session->mutex);
    if (length > 0 && vncSend(session, pending, length) != length) {
        vncLogSessionError(session, "vncClientThread: Write error on client-to-server data.\n");
        return 0;
    }
    return 1;
}

// The rectangle of an incremental request: the whole framebuffer, or the view widened by the
// margin and clipped to the framebuffer. 0 when that leaves nothing to ask for.
static int requestArea(VncSession *session, int *x, int *y, int *width, int *height) {
    SDL_mutexP(session->mutex);
    const int viewSet = session->viewSet;
    const SDL_Rect view = session->viewRect;
    SDL_mutexV(session->mutex);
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

int vncRequestUpdate(VncSession *session) {
    uint8_t *request = session->updateRequest;
    // A request for the whole framebuffer (not incremental) goes out as it was built.
    if (request[1] != 0) {
        int x = 0, y = 0, width = 0, height = 0;
        if (!requestArea(session, &x, &y, &width, &height))
            return 1;
        putU16(request + 2, uint16_t(x));
        putU16(request + 4, uint16_t(y));
        putU16(request + 6, uint16_t(width));
        putU16(request + 8, uint16_t(height));
    }
    int sent = vncSend(session, request, kUpdateRequestSize);
    request[1] = 1;
    return sent == kUpdateRequestSize;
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
        // Quiet for one period, or the wait failed: both are handled as a time-out.
        session->running = flushQueue(session);
        // updateRequest belongs to this thread, so it needs no lock. After a failed flush the
        // request still goes out, but the connection's failure has been reported once.
        if (!vncRequestUpdate(session)) {
            if (session->running)
                vncLogSessionError(session, "vncClientThread: Write error on update request.\n");
            session->running = 0;
            break;
        }
    }
    return 0;
}
