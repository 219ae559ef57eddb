# Cross-building for Debian's arm64 (64-bit ARM) with the aarch64-linux-gnu cross compiler,
# against the arm64 library root of scripts/install-deps; programs run under qemu-aarch64.
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm64.cmake
set(FERNVIEW_DEB_ARCH arm64)
set(FERNVIEW_TRIPLET aarch64-linux-gnu)
set(FERNVIEW_QEMU qemu-aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
