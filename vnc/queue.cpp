// The input queue and the update hand-off.
#include "internal.h"
int vncQueuePointerEvent(VncSession *, int, int, int) { return 0; }
int vncQueueKeyEvent(VncSession *, int, uint32_t) { return 0; }
int vncTakeUpdate(VncSession *, SDL_Surface *, SDL_Rect *) { return 0; }
