// The receiving thread: handles server messages as they arrive and, whenever the server
// has been quiet for one frame period, flushes the input queue and requests an update.
#include "internal.h"
#include "rfbproto.h"

// Sends the queued input in one send and empties the queue whatever the result, so a
// message is never sent twice. 0 after a failed or short send.
static int flushQueue(VncSession *session) {
    int sent = 1;
    SDL_mutexP(session->mutex);
    if (session->outLength > 0 &&
        vncSend(session, session->outBuffer, session->outLength) != session->outLength) {
        vncLogSessionError(session, "vncClientThread: Write error on client-to-server data.\n");
        sent = 0;
    }
    session->outLength = 0;
    SDL_mutexV(session->mutex);
    return sent;
}

int vncClientThread(void *data) {
    auto *session = static_cast<VncSession *>(data);
    const int timeout = 1000000 / session->frameRate;
    session->running = 1;
    // stopRequested is looked at before and after the wait: teardown's shutdown wakes the
    // wait or any receive or send, and the loop then leaves without another system call.
    while (session->running && !session->stopRequested.load()) {
        if (session->threadDelay > 0)
            SDL_Delay(Uint32(session->threadDelay));
        int ready = vncWaitReadable(session, timeout);
        if (session->stopRequested.load())
            break;
        if (ready > 0) {
            // One whole message; nothing goes out while the server keeps sending.
            session->running = vncProcessMessage(session);
            continue;
        }
        // Quiet for one period, or the wait failed: both are handled as a time-out.
        session->running = flushQueue(session);
        // updateRequest is fixed after open, so it needs no lock.
        if (vncSend(session, session->updateRequest, kUpdateRequestSize) != kUpdateRequestSize) {
            vncLogSessionError(session, "vncClientThread: Write error on update request.\n");
            session->running = 0;
            break;
        }
    }
    return 0;
}
