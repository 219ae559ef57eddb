// The Raw decoder: the rectangle's pixel values read straight into the target surface.
#include "encodings/decoder.h"
#include "io/reader.h"
#include "rfbproto.h"

int vncDecodeRaw(VncSession *, VncReader *reader, const SDL_Rect *rect, SDL_Surface *target) {
    // The target's rows are contiguous, so the whole rectangle is one read.
    return vncReadOrLog(reader, target->pixels, rect->w * kBytesPerPixel * rect->h,
                        "Error on pixel data. Got %i of %i bytes.\n");
}
