// Fuzz target: the whole open as a server would drive it. The input is everything the
// server sends, from its version text on; after a successful open the rest of it is read
// as server messages until one cannot be handled.
#include "feed.h"

#include <cstdlib>

// Every encoding the client knows, so that the server may send any of them.
static const char kMethods[] = "hextile,rre,copyrect,raw,corre,cursor,zrle,desktop";

// Allocations beyond this fail instead of succeeding: a hostile ServerInit may ask for a
// framebuffer of gigabytes, which must end in the clean failure, not in the fuzzer's
// out-of-memory report.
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
    listener.play(data, size);
    VncSession session{};
    if (vncConnectSession(&session, "127.0.0.1", listener.port, kMethods, "fernview", 12))
        while (vncProcessMessage(&session)) {
        }
    closeSessionAbortively(&session);
    listener.finish();
    return 0;
}
