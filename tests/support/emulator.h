// Whether the tests run under an emulator: a cross build's ctest runs them through one
// (qemu-user) and says so in FERNVIEW_EMULATOR. There the kernel shows the emulator's own
// argument vector and system calls for a program, so the few tests that read those skip
// themselves with GTEST_SKIP() and that reason.
#pragma once

#include <cstdlib>

// The emulator's name (as "qemu-arm"), or null when the tests run natively.
inline const char *testEmulator() {
    const char *emulator = getenv("FERNVIEW_EMULATOR");
    return emulator != nullptr && *emulator != '\0' ? emulator : nullptr;
}
