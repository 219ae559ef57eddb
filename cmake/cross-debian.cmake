# What every cmake/toolchain-ARCH.cmake shares: Debian's cross compiler for
# FERNVIEW_TRIPLET, the library root of the Debian architecture FERNVIEW_DEB_ARCH (made by
# scripts/install-deps) as the sysroot for headers, libraries and pkg-config files, and
# qemu-user (FERNVIEW_QEMU) with that root as the emulator that runs the target's programs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${FERNVIEW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${FERNVIEW_TRIPLET}-g++)

if(DEFINED ENV{FERNVIEW_SYSROOTS})
  set(CMAKE_SYSROOT $ENV{FERNVIEW_SYSROOTS}/${FERNVIEW_DEB_ARCH})
else()
  set(CMAKE_SYSROOT /opt/fernview/sysroots/${FERNVIEW_DEB_ARCH})
endif()
if(NOT EXISTS ${CMAKE_SYSROOT}/var/lib/dpkg/status)
  message(FATAL_ERROR "There is no ${FERNVIEW_DEB_ARCH} library root at ${CMAKE_SYSROOT}: "
                      "run scripts/install-deps")
endif()

# Programs (code generators, gzip) are this machine's; everything linked is the target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_LIBDIR}
    ${CMAKE_SYSROOT}/usr/lib/${FERNVIEW_TRIPLET}/pkgconfig:${CMAKE_SYSROOT}/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${CMAKE_SYSROOT})

# Cached, so that scripts can read from CMakeCache.txt how to run what this tree builds, and
# forced, so that it follows the library root.
set(CMAKE_CROSSCOMPILING_EMULATOR ${FERNVIEW_QEMU} -L ${CMAKE_SYSROOT}
    CACHE STRING "How this machine runs the target's programs" FORCE)
