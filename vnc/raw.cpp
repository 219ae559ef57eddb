// The Raw decoder: the rectangle's pixel values read straight into the scratch surface.
#include "internal.h"
#include "pixels.h"
#include "rfbproto.h"

#include <algorithm>

// vncReceive's results from the same receive calls, but what the receive buffer holds is
// copied out by vncCopyBytes: a Raw rectangle is mostly one long copy.
static int receivePixels(VncSession *session, uint8_t *to, int count) {
    if (session->internals->receiveBuffer == nullptr)
        return vncReceive(session, to, count);
    int done = 0;
    while (done < count) {
        int buffered = vncBufferedBytes(session);
        if (buffered > 0) {
            int n = std::min(buffered, count - done);
            vncCopyBytes(to + done, vncBufferedData(session), n);
            vncConsume(session, n);
            done += n;
            continue;
        }
        // An empty buffer: vncReceive makes the receive, straight into place for a rest
        // at least the buffer's size, otherwise into the buffer (one byte taken here).
        int rest = count - done;
        int got = vncReceive(session, to + done, rest >= kVncReceiveBufferSize ? rest : 1);
        if (got < 0)
            return got;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

int vncDecodeRaw(VncSession *session, const SDL_Rect *rect) {
    // The scratch surface's rows are contiguous, so the whole rectangle is one read.
    int count = rect->w * kBytesPerPixel * rect->h;
    int got = receivePixels(session, static_cast<uint8_t *>(session->scratch->pixels), count);
    if (got != count) {
        vncLogSessionError(session, "Error on pixel data. Got %i of %i bytes.\n", got, count);
        return 0;
    }
    vncCommitRect(session, rect);
    return 1;
}
