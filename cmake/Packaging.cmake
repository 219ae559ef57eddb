# Installation of the manual page and the Debian package that CPack builds from the install tree.
include(GNUInstallDirs)

# Debian ships manual pages compressed, and gzip -n keeps the archive byte-for-byte
# reproducible (no name or time stamp in the header).
set(FERNVIEW_MANPAGE ${CMAKE_CURRENT_SOURCE_DIR}/doc/fernview.1)
set(FERNVIEW_MANPAGE_GZ ${CMAKE_CURRENT_BINARY_DIR}/fernview.1.gz)
add_custom_command(OUTPUT ${FERNVIEW_MANPAGE_GZ}
                   COMMAND gzip -9 -n -c ${FERNVIEW_MANPAGE} > ${FERNVIEW_MANPAGE_GZ}
                   DEPENDS ${FERNVIEW_MANPAGE}
                   COMMENT "Compressing the manual page"
                   VERBATIM)
add_custom_target(manpage ALL DEPENDS ${FERNVIEW_MANPAGE_GZ})
install(FILES ${FERNVIEW_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fernview)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "fernview developers")
set(CPACK_PACKAGE_CONTACT "fernview developers <fernview@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remote-desktop (VNC) viewer for small screens")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack puts the summary above this text and indents it as Debian's control file wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "fernview connects to a VNC server (RFB protocol 3.3, 3.7 and 3.8, no password or VNC
authentication) and shows a 320 x 240 view of the remote desktop through SDL 1.2. The view
pans over larger desktops with the pointer, and Alt and Shift layers give a compact keyboard
the digits and punctuation it lacks. It decodes Raw, CopyRect, RRE, CoRRE, Hextile, ZRLE
and Tight (with JPEG) rectangles and the rich cursor, and follows a desktop that changes
size.")
# The run-time libraries (the SDL 1.2 runtime, libc, libstdc++) come from the binary's own
# links, read by dpkg-shlibdeps, so the list cannot drift from what the build links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# A cross build (cmake/toolchain-ARCH.cmake) makes the package of the target architecture,
# whose dependencies dpkg-shlibdeps reads from the target's library root: it finds the
# libraries there (-l) and their symbols and shlibs files in the root's DEBIAN/, and
# DEB_HOST_ARCH, set while cpack runs, makes it use the target's objdump and directories.
if(CMAKE_CROSSCOMPILING AND FERNVIEW_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${FERNVIEW_DEB_ARCH})
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_SYSROOT}/lib/${FERNVIEW_TRIPLET}
                                                  ${CMAKE_SYSROOT}/usr/lib/${FERNVIEW_TRIPLET})
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/CPackTarget.cmake)
  file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "set(ENV{DEB_HOST_ARCH} ${FERNVIEW_DEB_ARCH})\n")
endif()

include(CPack)
