// A plain, slow decoder of the generator's own messages: the generator replays every
// frame through it to prove that its encoders are right before any client is measured,
// and the recorder frames and decodes a real server's messages with it.
// It is the one deliberate second decoder: it shares no decoding code with the library
// (only the wire constants of rfbproto.h), so that a fault in a library decoder cannot
// vouch for itself: the hash a library run must match comes from this decoder.
#pragma once

#include "image.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// What a client keeps from one update to the next: ZRLE's inflater and Tight's four.
struct BenchReference;
BenchReference *benchNewReference();
void benchFreeReference(BenchReference *reference);  // accepts null

// Applies one FramebufferUpdate message to framebuffer. 1 when the message was well formed
// and used up exactly; 0 otherwise (with a line on standard error). ZRLE and Tight are read
// with 3-byte compact pixels (R G B), as a client with depth 24 receives them; JPEG is
// decoded by TurboJPEG to R G B 0.
int benchApplyUpdate(BenchReference *reference, BenchImage &framebuffer, const uint8_t *message, size_t size);

// One rectangle of a FramebufferUpdate as it was framed: where it lies, its encoding, and
// whether its pixels came as JPEG (and so may differ from the desktop's).
struct BenchFramedRect {
    BenchRect area;
    int32_t encoding;
    bool jpeg;
};

// The length of the server message that starts at data, when all of it is there: above 0
// the length, 0 when more bytes are needed, -1 when the message cannot be framed (with a
// line on standard error). It walks the rectangles' structure without inflating anything,
// so a message can be split off a byte stream before any zlib stream sees it. rectangles,
// when given, receives a FramebufferUpdate's rectangles in wire order.
long benchMessageLength(const uint8_t *data, size_t size, std::vector<BenchFramedRect> *rectangles = nullptr);
