# Builds that look for memory and undefined-behaviour faults, each in a build
# folder of its own. XRL_SANITIZE builds everything (libraries, tool,
# simulator, tests) with AddressSanitizer and UBSan, with any compiler.
# XRL_FUZZ (clang only) does the same with coverage for libFuzzer and adds
# the fuzz executables in fuzz/.
option(XRL_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(XRL_FUZZ "Build the libFuzzer targets of fuzz/ (needs clang)" OFF)

set(XRL_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer)

if(XRL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "XRL_FUZZ needs clang: configure a build folder of its own with "
                        "-DCMAKE_CXX_COMPILER=clang++ (scripts/fuzz does)")
  endif()
  set(XRL_SANITIZE ON)
  # The libraries get the fuzzer's coverage too; only the fuzz executables
  # link libFuzzer and its main().
  add_compile_options(${XRL_SANITIZE_FLAGS} -fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=address,undefined)
elseif(XRL_SANITIZE)
  add_compile_options(${XRL_SANITIZE_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()

# What every test gets in a sanitizer build (processes the tests start inherit
# it): stop at the first fault with a stack, and ignore leaks only inside Qt and
# system libraries. A sanitizer report ends the process with an exit code of its
# own (XRL_SANITIZER_EXIT_CODE), which no program of the tool uses: a crash can
# never pass for an expected failure (xrlctl exits 1 on a failed port).
set(XRL_SANITIZER_EXIT_CODE 86)
set(XRL_SANITIZE_ENV
  "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:exitcode=${XRL_SANITIZER_EXIT_CODE}"
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:exitcode=${XRL_SANITIZER_EXIT_CODE}"
  "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=${XRL_SANITIZER_EXIT_CODE}"
  "XRL_SANITIZER_EXIT_CODE=${XRL_SANITIZER_EXIT_CODE}")
