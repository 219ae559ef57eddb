// Fuzz target: server messages after the handshake, on a session whose framebuffer size
// comes from the input (see feedMessages).
#include "feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool restarting = false;  // libFuzzer installs its handlers after initialising
    if (!restarting) {
        feedRestartAfterSignals();
        restarting = true;
    }
    feedMessages(data, size);
    return 0;
}
