// The server side of the benchmark streams: damage between two frames and the encoders
// that turn it into FramebufferUpdate messages (Raw, CopyRect, RRE, CoRRE, Hextile, ZRLE,
// Tight with and without JPEG).
#pragma once

#include "image.h"
#include "scene.h"

#include <cstdint>
#include <vector>

// The forms of a ZRLE tile and of a Tight rectangle, counted in BenchEncodeStats.
enum BenchZrleForm {
    kZrleFormRaw,
    kZrleFormSolid,
    kZrleFormPacked,
    kZrleFormPlainRle,
    kZrleFormPaletteRle,
    kZrleForms
};
enum BenchTightForm {
    kTightFormFill,
    kTightFormTwoColour,  // palette filter, 2 colours at 1 bit per pixel
    kTightFormPalette,    // palette filter, 3 to 256 colours at a byte per pixel
    kTightFormCopy,
    kTightFormGradient,
    kTightFormJpeg,
    kTightForms
};

// What the encoder made, for the generator's report.
struct BenchEncodeStats {
    uint64_t pixels;        // sum of rectangle areas
    uint64_t rectangles;    // rectangles sent
    uint64_t rawFallbacks;  // RRE / CoRRE pieces sent as Raw because Raw was smaller
    uint64_t copies;        // CopyRect rectangles
    uint64_t tilesRaw;      // Hextile tiles by kind
    uint64_t tilesBackground;
    uint64_t tilesTwoColour;
    uint64_t tilesColoured;
    uint64_t zrleTiles[kZrleForms];    // ZRLE tiles by form
    uint64_t tightRects[kTightForms];  // Tight rectangles by form
    uint64_t tightUncompressed;        // Tight pixel data under 12 bytes, sent without zlib
    uint64_t tightResets;              // Tight rectangles that reset zlib streams
};

// The server side of one connection: what lasts from one update to the next.
struct BenchCodecStreams;
struct BenchEncoder {
    int encoding;                // BenchEncoding
    int frames;                  // updates encoded so far
    BenchCodecStreams *streams;  // ZRLE's and Tight's deflate streams; null until first used
};
// Frees the encoder's streams; it can start a new connection after.
void benchEndEncoder(BenchEncoder &encoder);

// The rectangles to send, on a 16-pixel grid: every tile that touches one of the
// repainted regions or whose pixels differ from before to after, as runs of such tiles
// in each tile row, merged with the run above when they span the same columns.
std::vector<BenchRect> benchDamage(const BenchImage &before, const BenchImage &after,
                                   const std::vector<BenchRect> &repainted);

// Appends to message one FramebufferUpdate that turns a client framebuffer showing
// before into after. full: the whole screen (the answer to the first, non-incremental
// request). moves: what the scene copied, used by the CopyRect encoding only; repainted:
// the scene's damage for this encoding (see benchSceneDamage). lossy, when given, receives
// the areas sent in a lossy form (JPEG), which the client shows only approximately.
void benchEncodeFrame(BenchEncoder &encoder, const BenchImage &before, const BenchImage &after,
                      const std::vector<BenchMove> &moves, const std::vector<BenchRect> &repainted, bool full,
                      std::vector<uint8_t> &message, BenchEncodeStats &stats,
                      std::vector<BenchRect> *lossy = nullptr);
