# xrl_test_sandbox(<test> [DIRS <name>...] [ENV <VAR=value>...])
#
# Gives a test its private folders under XRL_TEST_ROOT/<test>: HOME, XDG_CONFIG_HOME,
# XDG_RUNTIME_DIR (0700) and TMPDIR always; each name of DIRS is made too and, when
# it is one of data, cache, state or ports, handed over as XDG_DATA_HOME,
# XDG_CACHE_HOME, XDG_STATE_HOME or XRL_PORTS_DIR. Tests run headless
# (QT_QPA_PLATFORM=offscreen, on an 800x600 screen), send nothing to the system's log
# (XRL_SYSTEM_LOG=0) and, in a sanitizer build, with its options. So a test never
# touches the user's own settings, data or ports.
set(XRL_TEST_ROOT ${CMAKE_BINARY_DIR}/tests/sandbox)
# The one 800x600 screen the window's tests assume. Qt 5's offscreen platform
# has it by itself and ignores the option; Qt 6.4's would be 800x800.
set(XRL_OFFSCREEN_PLATFORM offscreen:configfile=${CMAKE_CURRENT_LIST_DIR}/offscreen.json CACHE INTERNAL
  "The offscreen platform of the tests")

function(xrl_test_sandbox name)
  cmake_parse_arguments(S "" "" "DIRS;ENV" ${ARGN})
  set(sandbox ${XRL_TEST_ROOT}/${name})
  file(MAKE_DIRECTORY ${sandbox}/home ${sandbox}/config ${sandbox}/runtime ${sandbox}/tmp)
  file(CHMOD ${sandbox}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(env QT_QPA_PLATFORM=${XRL_OFFSCREEN_PLATFORM} HOME=${sandbox}/home XDG_CONFIG_HOME=${sandbox}/config
    XDG_RUNTIME_DIR=${sandbox}/runtime TMPDIR=${sandbox}/tmp)
  # Audit entries stay out of the machine's journal; the journal's own test turns it on.
  list(APPEND env XRL_SYSTEM_LOG=0)
  set(variables data XDG_DATA_HOME cache XDG_CACHE_HOME state XDG_STATE_HOME ports XRL_PORTS_DIR)
  foreach(dir ${S_DIRS})
    file(MAKE_DIRECTORY ${sandbox}/${dir})
    list(FIND variables ${dir} at)
    if(at GREATER_EQUAL 0)
      math(EXPR at "${at} + 1")
      list(GET variables ${at} variable)
      list(APPEND env ${variable}=${sandbox}/${dir})
    endif()
  endforeach()
  list(APPEND env ${S_ENV})
  if(XRL_SANITIZE)
    list(APPEND env ${XRL_SANITIZE_ENV})
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
endfunction()
