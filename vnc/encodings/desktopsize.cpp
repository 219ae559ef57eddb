// The DesktopSize pseudo-encoding: the rectangle's width and height are the framebuffer's
// new size, and no data follows.
#include "encodings/decoder.h"

int vncDecodeDesktopSize(VncSession *session, VncReader *, const SDL_Rect *rect, SDL_Surface *) {
    return vncResizeFramebuffer(session, rect->w, rect->h);
}
