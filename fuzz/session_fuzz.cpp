// Fuzz target: server messages through the real receiving thread with its decode workers and
// the viewer's side beside it, against the reading thread alone (see feedSession).
#include "session_feed.h"

// Allocations beyond this fail instead of succeeding, as on the device: a DesktopSize of
// gigabytes must end in the clean failure, not in the fuzzer's out-of-memory report.
extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    feedRestartAfterSignalsOnce();
    feedSession(data, size);
    return 0;
}
