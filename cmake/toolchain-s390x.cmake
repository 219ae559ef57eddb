# Cross-building for Debian's s390x (64-bit IBM Z, big-endian: the byte-order check) with the
# s390x-linux-gnu cross compiler, against the s390x library root of scripts/install-deps;
# programs run under qemu-s390x.
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-s390x.cmake
set(FERNVIEW_DEB_ARCH s390x)
set(FERNVIEW_TRIPLET s390x-linux-gnu)
set(FERNVIEW_QEMU qemu-s390x)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
