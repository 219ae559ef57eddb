// The CopyRect decoder.
#include "internal.h"
int vncDecodeCopyRect(VncSession *, const SDL_Rect *) { return 0; }
