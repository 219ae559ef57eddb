// Fuzz target: the whole open as a server would drive it, then the messages that follow
// (see feedHandshake).
#include "feed.h"

#include <cstdlib>

// Allocations beyond this fail instead of succeeding, as on the device: a hostile
// ServerInit may ask for a framebuffer of gigabytes, which must end in the clean failure,
// not in the fuzzer's out-of-memory report.
extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

static FeedListener listener;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!listener.open())
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    feedRestartAfterSignalsOnce();
    feedHandshake(&listener, data, size);
    return 0;
}
