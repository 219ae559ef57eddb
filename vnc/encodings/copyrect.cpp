// The CopyRect decoder: where in the framebuffer the rectangle's pixels come from.
#include "encodings/decoder.h"
#include "io/bytes.h"
#include "io/reader.h"
#include "rfbproto.h"

// The dispatch's commit moves the pixels (kVncMovesPixels): the decoder only parses the
// source's position, which may lie anywhere, past the framebuffer's edges included.
int vncDecodeCopyRect(VncSession *session, VncReader *reader, const SDL_Rect *rect, SDL_Surface *) {
    uint8_t data[kCopyRectSize];  // src-x u16, src-y u16
    if (!vncReadOrLog(reader, data, kCopyRectSize, "Error on copyrect data. Got %i of %i bytes.\n"))
        return 0;
    session->internals->moveSource = {int16_t(getU16(data)), int16_t(getU16(data + 2)), rect->w, rect->h};
    return 1;
}
