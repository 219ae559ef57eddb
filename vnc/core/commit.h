// The commit step: a decoded surface copied into the framebuffer under the session mutex,
// and the update rectangle widened. For the dispatch and the decode pool, which both commit;
// no decoder includes it.
#pragma once

#include "vnc.h"

// How the commit step copies a decoded surface into the framebuffer.
enum VncCommitCopy : int {
    kVncCopyAsIs,         // the pixels as the decoder wrote them
    kVncCopyClearFourth,  // each pixel's fourth byte made 0 on the way (a JPEG image's)
};

// Copies source, a surface of exactly rect's size, into the framebuffer at rect (clipped)
// as copy says, and widens the update rectangle. Takes the mutex. The receiving thread, or a
// decode pool's worker.
void vncCommitRect(VncSession *session, SDL_Surface *source, const SDL_Rect *rect, int copy);
