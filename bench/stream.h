// Pre-encoded server streams on disk: the file layout, loading and saving, and the
// framebuffer hash every benchmark tool prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The kinds of stream the bench's encoders make, by the name the tools take. Each is taken
// with a method list whose words the library's encoding table reads (stream.cpp): what a
// kind is on the wire and what it asks of a client come from there. tight is lossless
// Tight; tight-jpeg is Tight at JPEG quality level 6. The order is the files' numbering.
enum BenchEncoding {
    kBenchRaw,
    kBenchCopyRect,
    kBenchRRE,
    kBenchCoRRE,
    kBenchHextile,
    kBenchZRLE,
    kBenchTight,
    kBenchTightJpeg,
    kBenchEncodingCount
};
const char *benchEncodingName(int encoding);
int benchEncodingByName(const char *name);  // -1 when the name is unknown

// What a client must ask for to take a stream of an encoding. The pixel format is always
// 32 bits, little-endian, true colour, 8 bits a channel, red in the low byte; the depth is
// 24 for ZRLE and Tight, whose compact pixels depend on it, and 24 or 32 for the rest.
bool benchNeedsCompactPixels(int encoding);
// Whether its decoder keeps state from update to update (ZRLE's and Tight's zlib streams),
// so that its frames can only be played in order, once per connection.
bool benchKeepsState(int encoding);
// The encodings a client lists to take a stream: the stream's encoding, and for tight-jpeg
// JPEG quality level 6, the level it is made at (the replay server takes any level, as a
// server sends JPEG once one is listed). Returns how many it wrote into numbers (at most 2).
int benchRequiredEncodings(int encoding, int32_t numbers[2]);

// One stream: the desktop's size and the FramebufferUpdate messages that the replay
// server sends, one per update request, exactly as they go on the wire.
struct BenchStream {
    int width;                                 // framebuffer width
    int height;                                // framebuffer height
    int encoding;                              // BenchEncoding the frames were made in
    uint64_t seed;                             // generator seed
    uint64_t expectedHash;                     // fb_hash of the framebuffer after the last frame
    uint64_t pixels;                           // sum of the rectangle areas over all frames
    uint64_t rectangles;                       // number of rectangles over all frames
    std::vector<std::vector<uint8_t>> frames;  // one FramebufferUpdate message each
};

uint64_t benchStreamBytes(const BenchStream &stream);

// File layout (host byte order; the files never leave the machine that made them):
//   "FVSTRM01", u32 width, u32 height, u32 encoding, u32 frame count, u64 seed,
//   u64 expected hash, u64 pixels, u64 rectangles, then per frame a u64 length,
//   then the frames' bytes back to back.
// Both return 1 on success, 0 after a line on standard error.
int benchSaveStream(const BenchStream &stream, const std::string &path);
int benchLoadStream(BenchStream &stream, const std::string &path);
// Reads the header and the frame lengths only (for a client that must know where each
// frame ends but has no use for its bytes).
int benchLoadFrameLengths(BenchStream &stream, std::vector<uint64_t> &lengths, const std::string &path);

// FNV-1a 64 over a framebuffer of 32-bit pixel words: rows top to bottom, each pixel's
// 4 bytes in the order they came on the wire (little-endian), skipping row padding.
constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;
uint64_t benchHashPixels(const void *pixels, int width, int height, int pitch);

// The desktop name the replay server announces when it plays the stream repeat times in
// full; it carries what a client needs to check its result and report per-pixel figures
// without reading the stream file.
std::string benchDesktopName(const BenchStream &stream, int repeat);
// Takes "key=value" out of such a name; 1 when found.
int benchNameValue(const char *name, const char *key, uint64_t &value, int base = 10);
