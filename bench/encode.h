// The server side of the benchmark streams: damage between two frames and the encoders
// that turn it into FramebufferUpdate messages (Raw, CopyRect, RRE, CoRRE, Hextile).
#pragma once

#include "image.h"
#include "scene.h"

#include <cstdint>
#include <vector>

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
};

// The rectangles to send, on a 16-pixel grid: every tile that touches one of the
// repainted regions or whose pixels differ from before to after, as runs of such tiles
// in each tile row, merged with the run above when they span the same columns.
std::vector<BenchRect> benchDamage(const BenchImage &before, const BenchImage &after,
                                   const std::vector<BenchRect> &repainted);

// Appends to message one FramebufferUpdate that turns a client framebuffer showing
// before into after. full: the whole screen (the answer to the first, non-incremental
// request). moves: what the scene copied, used by the CopyRect encoding only; repainted:
// the scene's damage for this encoding (see benchSceneDamage).
void benchEncodeFrame(int encoding, const BenchImage &before, const BenchImage &after,
                      const std::vector<BenchMove> &moves, const std::vector<BenchRect> &repainted, bool full,
                      std::vector<uint8_t> &message, BenchEncodeStats &stats);
