// The DesktopSize pseudo-encoding: the rectangle's width and height are the framebuffer's
// new size, and no data follows. The server's picture at the new size is asked for whole.
#include "core/desktop.h"
#include "encodings/decoder.h"

int vncDecodeDesktopSize(VncSession *session, VncReader *, const SDL_Rect *rect, SDL_Surface *) {
    return vncResizeFramebuffer(session, rect->w, rect->h, 0);
}
