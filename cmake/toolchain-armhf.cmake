# Cross-building for Debian's armhf (32-bit ARM with hardware floating point: Raspberry Pi
# OS and most pocket devices) with the arm-linux-gnueabihf cross compiler, against the armhf
# library root of scripts/install-deps; programs run under qemu-arm.
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
set(FERNVIEW_DEB_ARCH armhf)
set(FERNVIEW_TRIPLET arm-linux-gnueabihf)
set(FERNVIEW_QEMU qemu-arm)
set(CMAKE_SYSTEM_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)

# 64-bit file offsets, as on a 64-bit machine. Without them readdir() fails with EOVERFLOW
# under qemu-user, whose 64-bit host kernel hands out 64-bit directory offsets.
set(CMAKE_C_FLAGS_INIT -D_FILE_OFFSET_BITS=64)
set(CMAKE_CXX_FLAGS_INIT -D_FILE_OFFSET_BITS=64)
