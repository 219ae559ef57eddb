// The RRE decoder.
#include "internal.h"
int vncDecodeRRE(VncSession *, const SDL_Rect *) { return 0; }
int vncDecodeCoRRE(VncSession *, const SDL_Rect *) { return 0; }
