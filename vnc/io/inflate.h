// The inflate backend under the protocol's zlib streams, and the inflate step of an
// inflater reader. The backend keeps one stream's raw deflate state across calls; which
// one is built in is chosen at build time (inflate_zlib.cpp or inflate_isal.cpp), and
// nothing outside its file sees its types.
#pragma once

#include "core/internal.h"

#include <cstddef>
#include <cstdint>

struct VncReader;

// The zlib header's fields that a protocol stream must have: deflate (CMF low bits), a
// window of at most 2^15 bytes (CMF high bits + 8), no preset dictionary (an FLG bit).
constexpr int kZlibDeflated = 8;
constexpr int kZlibLargestWindowBits = 15;
constexpr int kZlibPresetDictionary = 0x20;

// The backend's state of one raw deflate stream that never ends.
struct VncRawInflater;

// The backend's name, for the benchmarks' reports: "zlib" or "isa-l".
extern const char *const kVncInflateBackend;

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

// The inflate step of an inflater reader: inflates into out, up to want bytes, taking the
// rectangle's compressed bytes from the reader's input as the stream asks for them (never
// more than its length). The stream's zlib header is checked and the deflate data after
// it inflated. *produced receives the count written. 1: want bytes written, or fewer once
// the input is used up and the stream holds nothing more. 0: the reader's ending says why
// not: the input was cut (got then holds what an exact read of the rectangle's bytes would
// have returned: the count taken, or -1) or the data is no zlib stream or cannot be
// inflated.
int vncInflate(VncReader *reader, uint8_t *out, size_t want, size_t *produced);
