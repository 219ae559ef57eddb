// The server side's deflate streams and the two encoders that write through them: ZRLE,
// which keeps one stream for the connection, and Tight, which keeps four. The streams are
// the test support's deflate helper (zstream.h), at zlib's default level, as servers use.
#pragma once

#include "encode.h"
#include "zstream.h"

#include <cstdint>
#include <vector>

// Appends the compressed form of data to out, flushed to a byte boundary (see
// Deflater::compress); ends the process if zlib fails, which only happens when memory runs
// out.
void benchDeflate(Deflater &stream, const uint8_t *data, size_t size, std::vector<uint8_t> &out);

struct BenchCodecStreams {
    Deflater zrle;      // ZRLE's one stream
    Deflater tight[4];  // Tight's streams 0..3
};

// One rectangle in ZRLE: header, length and zlib data, appended to out.
void benchEncodeZrle(Deflater &stream, const BenchImage &image, BenchRect r, std::vector<uint8_t> &out,
                     BenchEncodeStats &stats);

// A damaged area in Tight, as the rectangles a server makes of it: many-coloured parts
// apart, large solid areas as fills, the rest by colour count. jpeg: a JPEG quality level
// was asked for, so photo-like parts go as JPEG (their areas are added to lossy). resets:
// stream reset bits for the first rectangle. Appends the rectangles to out and returns how
// many it wrote.
int benchEncodeTight(Deflater streams[4], const BenchImage &image, BenchRect area, bool jpeg, uint8_t resets,
                     std::vector<uint8_t> &out, BenchEncodeStats &stats, std::vector<BenchRect> *lossy);

// The rectangle header every encoder writes.
void benchPutRectHeader(std::vector<uint8_t> &out, BenchRect r, int32_t encoding);
