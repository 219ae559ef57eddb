// Fuzz target: server messages after the handshake. The input's first four bytes are the
// framebuffer's width and height (big-endian), the rest is what the server sends.
#include "feed.h"

// Framebuffers above this many pixels are skipped: they would make every run slow, and
// the size guards have tests of their own.
constexpr uint32_t kMaxFuzzPixels = 1u << 20;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4)
        return 0;
    uint16_t width = getU16(data);
    uint16_t height = getU16(data + 2);
    if (uint32_t(width) * height > kMaxFuzzPixels)
        return 0;
    FedSession fed;
    if (fed.open(width, height)) {
        fed.play(data + 4, size - 4);
        fed.processAll();
    }
    fed.close();
    return 0;
}
