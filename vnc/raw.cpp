// The Raw decoder: the rectangle's pixel values read straight into the scratch surface.
#include "internal.h"
#include "rfbproto.h"

int vncDecodeRaw(VncSession *session, const SDL_Rect *rect) {
    // The scratch surface's rows are contiguous, so the whole rectangle is one read.
    int count = rect->w * kBytesPerPixel * rect->h;
    int got = vncReceive(session, session->scratch->pixels, count);
    if (got != count) {
        vncLogSessionError(session, "Error on pixel data. Got %i of %i bytes.\n", got, count);
        return 0;
    }
    vncCommitRect(session, rect);
    return 1;
}
