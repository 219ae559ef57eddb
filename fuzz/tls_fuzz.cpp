// Fuzz target: the open through TLS as a server would drive it, past the handshake: the
// list inside type 18, Plain, VNC authentication inside TLS, the certificate's checks and the
// known-hosts file, ServerInit and messages, in records and alerts (see feedTls).
#include "tls_feed.h"

#include <cstdlib>

// Allocations beyond this fail instead of succeeding, as on the device: a hostile
// ServerInit may ask for a framebuffer of gigabytes, which must end in the clean failure,
// not in the fuzzer's out-of-memory report.
extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

static FeedListener listener;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    tlsFeedServe(&listener);
    if (!listener.open())
        abort();
    tlsFeedKit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    feedRestartAfterSignalsOnce();
    feedTls(&listener, data, size);
    return 0;
}
