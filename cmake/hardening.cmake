# The hardening flags Debian builds its packages with, for the builds that
# become the package (Release, RelWithDebInfo, MinSizeRel): fortified libc
# calls (_FORTIFY_SOURCE), the stack protector, format-string errors, and a
# read-only relocation table bound at start (relro, bindnow). Position-
# independent executables are the compiler's default on Debian already.
#
# The flags come from dpkg-buildflags (Debian package dpkg-dev) with every
# hardening feature on, as a package build with DEB_BUILD_MAINT_OPTIONS=
# hardening=+all gets them; the optimisation and debug flags it also lists are
# left to the build type. Without dpkg-buildflags the same flags are set here.
# Included before any target is defined, so everything built gets them.
set(xrl_hardening_default OFF)
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$" AND NOT XRL_SANITIZE AND NOT XRL_FUZZ)
  set(xrl_hardening_default ON)
endif()
option(XRL_HARDENING "Build with Debian's hardening flags (default: on in optimised builds)"
       ${xrl_hardening_default})

if(XRL_HARDENING)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug" OR NOT CMAKE_BUILD_TYPE)
    message(WARNING "XRL_HARDENING in a build without optimisation: _FORTIFY_SOURCE checks "
                    "nothing there (glibc warns about it in every file)")
  endif()
  find_program(XRL_DPKG_BUILDFLAGS dpkg-buildflags)
  set(XRL_HARDENING_COMPILE_FLAGS)
  set(XRL_HARDENING_LINK_FLAGS)
  if(XRL_DPKG_BUILDFLAGS)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${XRL_DPKG_BUILDFLAGS} --get ${kind}
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed (${failed})")
      endif()
      separate_arguments(flags UNIX_COMMAND "${flags}")
      # The build type chooses optimisation and debug information.
      list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*)$")
      if(kind STREQUAL "LDFLAGS")
        list(APPEND XRL_HARDENING_LINK_FLAGS ${flags})
      else()
        list(APPEND XRL_HARDENING_COMPILE_FLAGS ${flags})
      endif()
    endforeach()
  else()
    set(XRL_HARDENING_COMPILE_FLAGS -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat
        -Werror=format-security)
    set(XRL_HARDENING_LINK_FLAGS -Wl,-z,relro -Wl,-z,now)
  endif()
  # Each part must be there, whatever dpkg-buildflags gave.
  set(fortify ${XRL_HARDENING_COMPILE_FLAGS})
  list(FILTER fortify INCLUDE REGEX "^-D_FORTIFY_SOURCE=[1-9]$")
  if(NOT fortify)
    list(APPEND XRL_HARDENING_COMPILE_FLAGS -D_FORTIFY_SOURCE=2)
  endif()
  set(protector ${XRL_HARDENING_COMPILE_FLAGS})
  list(FILTER protector INCLUDE REGEX "^-fstack-protector-(strong|all)$")
  if(NOT protector)
    list(APPEND XRL_HARDENING_COMPILE_FLAGS -fstack-protector-strong)
  endif()
  foreach(flag -Wl,-z,relro -Wl,-z,now)
    if(NOT flag IN_LIST XRL_HARDENING_LINK_FLAGS)
      list(APPEND XRL_HARDENING_LINK_FLAGS ${flag})
    endif()
  endforeach()
  add_compile_options(${XRL_HARDENING_COMPILE_FLAGS})
  add_link_options(${XRL_HARDENING_LINK_FLAGS})
  message(STATUS "Hardening: ${XRL_HARDENING_COMPILE_FLAGS} ${XRL_HARDENING_LINK_FLAGS}")
endif()
