// JPEG images made with TurboJPEG for the tests' Tight streams.
#pragma once

#include <cstdint>
#include <vector>

// The w x h picture rgb (3 bytes a pixel, row by row) as a JPEG of this quality with 4:2:0
// chroma subsampling; a failure to compress fails the running test.
std::vector<uint8_t> jpegOfRgb(const std::vector<uint8_t> &rgb, int w, int h, int quality);
