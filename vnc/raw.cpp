// The Raw decoder.
#include "internal.h"
int vncDecodeRaw(VncSession *, const SDL_Rect *) { return 0; }
