# Cross-building for 64-bit Windows with Debian's mingw-w64 (posix thread
# model: the Qt 5.15 of ../shared/toolchains is built with it). Use with
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_PREFIX_PATH=<Qt for Windows>
# (scripts/test-windows and scripts/package-windows do).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# BOTH: CMAKE_PREFIX_PATH (the Qt tree, outside the root path) still finds Qt.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# Debian's hardening flags come from dpkg-buildflags for ELF (relro, bindnow):
# not for PE executables.
set(XRL_HARDENING OFF CACHE BOOL "Debian's hardening flags (not for Windows builds)")
# Windows 7 and later: the API level every Windows call of the tool needs.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE)
