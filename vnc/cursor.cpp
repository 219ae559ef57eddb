// The Cursor decoder.
#include "internal.h"
int vncDecodeCursor(VncSession *, const SDL_Rect *) { return 0; }
