// The server side's deflate streams and the two encoders that write through them: ZRLE,
// which keeps one stream for the connection, and Tight, which keeps four.
#pragma once

#include "encode.h"

#include <zlib.h>

#include <cstdint>
#include <vector>

// One deflate stream that lives as long as the connection.
struct BenchDeflater {
    z_stream z;  // zlib's state
    bool open;   // deflateInit has run
};

// Compresses data into out and flushes to a byte boundary (a sync flush), so that the
// client can inflate everything so far from what it has received. Opens the stream on its
// first use; ends the process if zlib fails, which only happens when memory runs out.
void benchDeflate(BenchDeflater &stream, const uint8_t *data, size_t size, std::vector<uint8_t> &out);
// Starts the stream again: its next output begins with a new zlib header.
void benchDeflateReset(BenchDeflater &stream);
void benchDeflateEnd(BenchDeflater &stream);

struct BenchCodecStreams {
    BenchDeflater zrle;      // ZRLE's one stream
    BenchDeflater tight[4];  // Tight's streams 0..3
};

// One rectangle in ZRLE: header, length and zlib data, appended to out.
void benchEncodeZrle(BenchDeflater &stream, const BenchImage &image, BenchRect r, std::vector<uint8_t> &out,
                     BenchEncodeStats &stats);

// A damaged area in Tight, as the rectangles a server makes of it: many-coloured parts
// apart, large solid areas as fills, the rest by colour count. jpeg: a JPEG quality level
// was asked for, so photo-like parts go as JPEG (their areas are added to lossy). resets:
// stream reset bits for the first rectangle. Appends the rectangles to out and returns how
// many it wrote.
int benchEncodeTight(BenchDeflater streams[4], const BenchImage &image, BenchRect area, bool jpeg,
                     uint8_t resets, std::vector<uint8_t> &out, BenchEncodeStats &stats,
                     std::vector<BenchRect> *lossy);

// The rectangle header every encoder writes.
void benchPutRectHeader(std::vector<uint8_t> &out, BenchRect r, int32_t encoding);
