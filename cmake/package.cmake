# The Debian package: cpack -G DEB in a build tree (a Release build for
# distribution) gives xrl-config-tool_<version>_<arch>.deb with the files
# install.cmake installs. Its dependencies come from the binaries through
# dpkg-shlibdeps (Debian package dpkg-dev).
set(CPACK_PACKAGE_NAME xrl-config-tool)
set(CPACK_PACKAGE_VENDOR Norvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Edit the USB policy of XRL peripheral switches")
set(CPACK_PACKAGE_DESCRIPTION
  "The XRL Configuration Tool edits the USB policy of an XRL peripheral-switching
device (a white list and a black list of USB device rules, and the channels
each admitted device is passed to), keeps policies in files, writes a policy
into a device over a serial port and reads it back.

The package also holds xrl-device-sim, a simulator that plays the device on a
pseudo-terminal, for trying the tool without the hardware.")
if(TARGET xrlctl)
  string(APPEND CPACK_PACKAGE_DESCRIPTION "

xrlctl does the same from the command line and scripts, for one device or
many at once.")
endif()
set(CPACK_PACKAGE_HOMEPAGE_URL https://www.norvane.com/xrl-config-tool)
set(CPACK_PACKAGE_CONTACT "Norvane <support@norvane.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The menu, MIME and icon caches are refreshed by the dpkg triggers of
# desktop-file-utils, shared-mime-info and the icon themes: no maintainer scripts.

include(CPack)
