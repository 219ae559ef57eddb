// Fuzz target: server messages after the handshake, on a session whose framebuffer size
// comes from the input (see feedMessages).
#include "feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    feedMessages(data, size);
    return 0;
}
