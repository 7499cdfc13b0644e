# Installation into the standard places (GNUInstallDirs) and the Debian package.
# Included at the end of the top-level CMakeLists.txt, once every target exists.
# Only the programs and their desktop integration are installed: no libraries,
# tests or benchmarks.
# CMAKE_INSTALL_DOCDIR is set at the top, before Qt's packages are found.
include(GNUInstallDirs)

set(XRL_APP_ID com.norvane.xrl_config_tool)
set(XRL_DIST_DIR ${CMAKE_SOURCE_DIR}/dist)
set(XRL_ICON_SIZES 16 24 32 48 64 128 256)

foreach(program xrl-config-tool xrlctl xrl-device-sim)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(FILES ${XRL_DIST_DIR}/${XRL_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${XRL_DIST_DIR}/${XRL_APP_ID}.mime.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME ${XRL_APP_ID}.xml)
install(FILES ${XRL_DIST_DIR}/${XRL_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${XRL_DIST_DIR}/${XRL_APP_ID}.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The fixed-size icons are rendered from the SVG, so there is one drawing to keep.
find_program(XRL_RSVG_CONVERT rsvg-convert)
if(XRL_RSVG_CONVERT)
  set(pngs)
  foreach(size ${XRL_ICON_SIZES})
    set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/${XRL_APP_ID}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
      COMMAND ${XRL_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${XRL_DIST_DIR}/${XRL_APP_ID}.svg
      DEPENDS ${XRL_DIST_DIR}/${XRL_APP_ID}.svg
      COMMENT "Rendering the ${size}x${size} icon"
      VERBATIM)
    list(APPEND pngs ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(xrl-icons ALL DEPENDS ${pngs})
else()
  message(WARNING "rsvg-convert (Debian package librsvg2-bin) not found: only the scalable icon "
                  "is installed. scripts/setup installs it.")
endif()

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The guides beside their screenshots, in the layout of the sources: the README
# names them as docs/..., the guides their pictures by the name alone. The
# window's Help > User guide opens docs/user-guide.md there.
file(GLOB XRL_DOC_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
file(GLOB XRL_DOC_IMAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.png)
install(FILES ${XRL_DOC_PAGES} ${XRL_DOC_IMAGES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
# The example policies the xrlctl reference's session uses.
file(GLOB XRL_EXAMPLES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/*.xrl)
install(FILES ${XRL_EXAMPLES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# xrlctl's bash completion, where bash-completion looks for it by the command's name.
if(TARGET xrlctl)
  install(FILES ${CMAKE_SOURCE_DIR}/tools/xrlctl/completion/xrlctl.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME xrlctl)
endif()

# Man pages are installed gzip-compressed, as Debian's policy wants them (man
# reads them either way). -n keeps the result the same from build to build.
file(GLOB XRL_MAN_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.1)
set(gzipped_pages)
foreach(page ${XRL_MAN_PAGES})
  get_filename_component(name ${page} NAME)
  set(gz ${CMAKE_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" gzip ${page} ${gz}
    DEPENDS ${page}
    COMMENT "Compressing the man page ${name}"
    VERBATIM)
  list(APPEND gzipped_pages ${gz})
endforeach()
if(gzipped_pages)
  add_custom_target(xrl-man-pages ALL DEPENDS ${gzipped_pages})
  install(FILES ${gzipped_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The Debian package's copyright (machine-readable, DEP-5) and changelog
# (changelog.Debian.gz, compressed as the man pages are) go into the package's
# documentation folder. The LICENSE file itself is not installed: the copyright
# file names it, and Debian keeps the text in /usr/share/common-licenses.
set(XRL_DEBIAN_DIR ${XRL_DIST_DIR}/debian)
install(FILES ${XRL_DEBIAN_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
set(XRL_DEBIAN_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz)
add_custom_command(OUTPUT ${XRL_DEBIAN_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/debian
  COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" gzip ${XRL_DEBIAN_DIR}/changelog ${XRL_DEBIAN_CHANGELOG_GZ}
  DEPENDS ${XRL_DEBIAN_DIR}/changelog
  COMMENT "Compressing the Debian changelog"
  VERBATIM)
add_custom_target(xrl-debian-changelog ALL DEPENDS ${XRL_DEBIAN_CHANGELOG_GZ})
install(FILES ${XRL_DEBIAN_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DOCDIR})
# What lintian is told to accept, each with its reason (see the file).
install(FILES ${XRL_DEBIAN_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME xrl-config-tool)

# The package's version is the project's with the Debian revision of the
# changelog's newest entry: "xrl-config-tool (1.2.0.7-1) ..." gives 1.2.0.7-1.
# A new project version needs a new entry there (dch -v <version>-1, or by hand).
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${XRL_DEBIAN_DIR}/changelog)
file(STRINGS ${XRL_DEBIAN_DIR}/changelog XRL_DEBIAN_CHANGELOG_TOP LIMIT_COUNT 1)
if(XRL_DEBIAN_CHANGELOG_TOP MATCHES "^xrl-config-tool \\(([^)]+)-([^-)]+)\\) ")
  set(XRL_DEBIAN_UPSTREAM_VERSION ${CMAKE_MATCH_1})
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})
  if(NOT XRL_DEBIAN_UPSTREAM_VERSION STREQUAL PROJECT_VERSION)
    message(WARNING "The newest entry of dist/debian/changelog is for ${XRL_DEBIAN_UPSTREAM_VERSION}, "
                    "the project is ${PROJECT_VERSION}: add an entry for ${PROJECT_VERSION}-1")
  endif()
else()
  message(FATAL_ERROR "dist/debian/changelog does not start with \"xrl-config-tool (<version>-<revision>) \": "
                      "${XRL_DEBIAN_CHANGELOG_TOP}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
