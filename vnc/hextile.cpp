// The Hextile decoder.
#include "internal.h"
int vncDecodeHextile(VncSession *, const SDL_Rect *, HextileColours *) { return 0; }
