// The inflate backend's face: one raw deflate stream that never ends, kept across calls.
// Which backend is built in is chosen at build time (inflate_zlib.cpp or inflate_isal.cpp),
// and nothing outside its file sees its types. For inflate.cpp and the two backends, for
// what reports which backend runs (the bench, the inflate tests), and for the bench's limit
// client, which inflates with the library's own backend.
#pragma once

#include <cstddef>
#include <cstdint>

// The backend's name, for the benchmarks' reports: "zlib" or "isa-l".
extern const char *const kVncInflateBackend;

// The backend's state of one raw deflate stream that never ends.
struct VncRawInflater;

// A new stream at the start of its deflate data; null when memory runs out.
VncRawInflater *vncMakeRawInflater();
// Back to the start of deflate data.
void vncResetRawInflater(VncRawInflater *raw);
// Releases a stream; null is accepted.
void vncFreeRawInflater(VncRawInflater *raw);

// What vncRawInflate found.
enum VncRawResult : int {
    kVncRawGoing,  // went as far as the input and the room allowed (maybe nowhere)
    kVncRawEnd,    // the deflate data's last block has ended
    kVncRawBad,    // the data cannot be inflated
};

// Inflates from inSize bytes at in into out, which has room for outSize bytes; *consumed and
// *produced receive how many bytes it took and wrote. Everything the input it took holds
// is written before it stops for want of input, unless the room ran out first.
int vncRawInflate(VncRawInflater *raw, const uint8_t *in, size_t inSize, size_t *consumed, uint8_t *out,
                  size_t outSize, size_t *produced);
