// Server message dispatch, rectangle framing, the commit step.
#include "internal.h"
int vncProcessMessage(VncSession *) { return 0; }
void vncUniteUpdateRect(VncSession *, const SDL_Rect *) {}
void vncCommitRect(VncSession *, const SDL_Rect *) {}
void vncCommitLocked(VncSession *, const SDL_Rect *) {}
