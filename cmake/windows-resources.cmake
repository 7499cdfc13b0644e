# What makes each Windows program one of its own in Explorer, the taskbar and
# its Properties: the tool's icon (rendered from the SVG in dist/ at the sizes
# Windows asks for), a VERSIONINFO resource (the build's version, the product,
# a description of the program, the copyright) and an application manifest
# (per-monitor DPI awareness, common controls 6, the Windows versions the Qt
# it is built with supports). Compiled by windres from a .rc made per program.
#   xrl_windows_resources(<target> "<description>" [WINDOW_ICON_IN <library>])
# WINDOW_ICON_IN: the same pictures built into <library> as Qt resources
# (xrlwindowicon.qrc: ":/xrl-window-icon/<size>.png"), with XRL_WINDOW_ICON
# defined there, so that the window gets the icon (title bar, taskbar, Alt+Tab).
enable_language(RC)
find_program(XRL_RSVG_CONVERT rsvg-convert)
find_program(XRL_ICOTOOL icotool)
if(NOT XRL_RSVG_CONVERT OR NOT XRL_ICOTOOL)
  message(FATAL_ERROR "The Windows programs' icon needs rsvg-convert and icotool "
                      "(Debian packages librsvg2-bin and icoutils: scripts/setup with scripts/windows-env's list)")
endif()

set(XRL_WINDOWS_ICON_SIZES 16 20 24 32 40 48 64 128 256)
set(XRL_WINDOWS_RESOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/windows)

# The copyright as the Debian package states it (dist/debian/copyright), under the LICENSE's terms.
file(STRINGS ${CMAKE_SOURCE_DIR}/dist/debian/copyright XRL_COPYRIGHT_LINES REGEX "^Copyright: ")
list(GET XRL_COPYRIGHT_LINES 0 XRL_COPYRIGHT_LINE)
string(REGEX REPLACE "^Copyright: *" "" XRL_COPYRIGHT_HOLDER "${XRL_COPYRIGHT_LINE}")
file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE XRL_LICENSE_HEAD LIMIT_COUNT 3)
string(REGEX MATCH "[A-Za-z]+ License" XRL_LICENSE_NAME "${XRL_LICENSE_HEAD}")
string(REGEX MATCH "Version ([0-9.]+)" XRL_LICENSE_VERSION "${XRL_LICENSE_HEAD}")
set(XRL_COPYRIGHT "Copyright (C) ${XRL_COPYRIGHT_HOLDER}. ${XRL_LICENSE_NAME} ${CMAKE_MATCH_1}")

function(xrl_windows_resources target description)
  cmake_parse_arguments(R "" "WINDOW_ICON_IN" "" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources)
  set(svg ${CMAKE_SOURCE_DIR}/dist/com.norvane.xrl_config_tool.svg)
  set(pngs)
  set(icotool_args)
  foreach(size ${XRL_WINDOWS_ICON_SIZES})
    set(png ${dir}/icon-${size}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${XRL_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${svg}
      DEPENDS ${svg}
      VERBATIM)
    list(APPEND pngs ${png})
    # 256 pixels kept as PNG inside the .ico, as Windows' own icons are.
    if(size EQUAL 256)
      list(APPEND icotool_args -r ${png})
    else()
      list(APPEND icotool_args ${png})
    endif()
  endforeach()
  add_custom_command(OUTPUT ${dir}/xrl-config-tool.ico
    COMMAND ${XRL_ICOTOOL} -c -o ${dir}/xrl-config-tool.ico ${icotool_args}
    DEPENDS ${pngs}
    COMMENT "Making the icon of ${target}.exe"
    VERBATIM)

  # Qt 6 runs on Windows 10 and later only; Qt 5.15 from Windows 7 on.
  if(NOT DEFINED XRL_QT_MAJOR OR XRL_QT_MAJOR STREQUAL "")
    set(qt_major 5)
  else()
    set(qt_major ${XRL_QT_MAJOR})
  endif()
  set(XRL_SUPPORTED_OS "      <!-- Windows 10 and 11 -->\n      <supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>")
  if(qt_major LESS 6)
    string(APPEND XRL_SUPPORTED_OS
      "\n      <!-- Windows 8.1 -->\n      <supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>"
      "\n      <!-- Windows 8 -->\n      <supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>"
      "\n      <!-- Windows 7 -->\n      <supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>")
  endif()
  set(XRL_TARGET ${target})
  set(XRL_DESCRIPTION "${description}")
  configure_file(${XRL_WINDOWS_RESOURCE_DIR}/program.manifest.in ${dir}/${target}.manifest @ONLY)
  configure_file(${XRL_WINDOWS_RESOURCE_DIR}/program.rc.in ${dir}/${target}.rc @ONLY)
  set_source_files_properties(${dir}/${target}.rc PROPERTIES
    OBJECT_DEPENDS "${dir}/xrl-config-tool.ico;${dir}/${target}.manifest")
  # A target of its own, so the icon is made before windres reads the .rc.
  add_custom_target(${target}-icon DEPENDS ${dir}/xrl-config-tool.ico)
  add_dependencies(${target} ${target}-icon)
  target_sources(${target} PRIVATE ${dir}/${target}.rc)

  if(R_WINDOW_ICON_IN)
    set(qrc "<RCC>\n  <qresource prefix=\"/xrl-window-icon\">\n")
    foreach(size ${XRL_WINDOWS_ICON_SIZES})
      string(APPEND qrc "    <file alias=\"${size}.png\">icon-${size}.png</file>\n")
    endforeach()
    string(APPEND qrc "  </qresource>\n</RCC>\n")
    file(WRITE ${dir}/xrlwindowicon.qrc.new "${qrc}")
    configure_file(${dir}/xrlwindowicon.qrc.new ${dir}/xrlwindowicon.qrc COPYONLY)
    set_source_files_properties(${dir}/xrlwindowicon.qrc PROPERTIES SKIP_AUTORCC ON)
    qt_add_resources(window_icon_sources ${dir}/xrlwindowicon.qrc)
    target_sources(${R_WINDOW_ICON_IN} PRIVATE ${window_icon_sources})
    target_compile_definitions(${R_WINDOW_ICON_IN} PRIVATE XRL_WINDOW_ICON)
    add_dependencies(${R_WINDOW_ICON_IN} ${target}-icon)
  endif()
endfunction()
