# Small helpers shared by every component.

# Warnings for our own code (never for generated code, whose headers are
# included as system headers), as errors with QUORVANE_WARNINGS_AS_ERRORS.
set(QUORVANE_WARNING_FLAGS -Wall -Wextra -Wshadow=local -Wno-unused-parameter)
# Under Clang (the sanitizer build) the same flags check the lock annotations:
# which lock guards what, and the order locks are taken in (the beta group).
function(quorvane_warnings target)
  set(flags ${QUORVANE_WARNING_FLAGS})
  if(QUORVANE_WARNINGS_AS_ERRORS)
    list(APPEND flags -Werror)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    list(REMOVE_ITEM flags -Wshadow=local)  # GCC's spelling
    list(APPEND flags -Wthread-safety -Wthread-safety-beta)
  endif()
  target_compile_options(${target} PRIVATE ${flags})
endfunction()

# quorvane_precompile_headers(TARGET): under Clang, TARGET's C++ files start from
# a precompiled header of the third-party headers that most of the streaming
# library's files include (asio's coroutine support, fmt, tl::expected). GCC 12
# loads it faster than it parses it (0.5 s against 2.8 s of CPU), but makes it
# in 7.7 s: a layer is one batch, which parses these headers once, so GCC
# builds compile without one.
set(QUORVANE_PRECOMPILED_HEADERS
  <asio/awaitable.hpp> <asio/co_spawn.hpp> <asio/detached.hpp> <asio/io_context.hpp>
  <asio/steady_timer.hpp> <asio/this_coro.hpp> <asio/use_awaitable.hpp>
  <asio/experimental/awaitable_operators.hpp> <fmt/format.h> <tl/expected.hpp>
  <memory> <optional> <string> <string_view> <vector>)
function(quorvane_precompile_headers target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_precompile_headers(${target} PRIVATE ${QUORVANE_PRECOMPILED_HEADERS})
  endif()
endfunction()

# quorvane_precompile_test_headers(TARGET): a test program's files start from one
# precompiled header of the test framework, made once by the object library
# quorvane_test_headers with the test programs' flags and reused by every
# program: each is one batch or a few files, so a header of its own would be
# parsed about as often as the framework it spares. Unlike asio's header above,
# this one pays under GCC too: GCC 12 parses the framework in about 3.4 s of CPU
# and loads it precompiled in about 0.8 s, for every unit of every test program.
set(QUORVANE_TEST_PRECOMPILED_HEADERS
  <gtest/gtest.h> <gmock/gmock.h> <memory> <optional> <string> <string_view> <vector>)
function(quorvane_precompile_test_headers target)
  if(NOT TARGET quorvane_test_headers)
    set(unit ${CMAKE_BINARY_DIR}/quorvane_test_headers.cc)
    file(CONFIGURE OUTPUT ${unit} CONTENT "// The unit that makes the test programs' precompiled header.\n")
    add_library(quorvane_test_headers OBJECT ${unit})
    # Compiled as the programs' own files are (-fPIE, -O0): a header made
    # otherwise does not load.
    set_target_properties(quorvane_test_headers PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(quorvane_test_headers PRIVATE -fPIE -O0)
    target_link_libraries(quorvane_test_headers PRIVATE GTest::gtest GTest::gmock Threads::Threads)
    quorvane_warnings(quorvane_test_headers)
    target_precompile_headers(quorvane_test_headers PRIVATE ${QUORVANE_TEST_PRECOMPILED_HEADERS})
  endif()
  target_precompile_headers(${target} REUSE_FROM quorvane_test_headers)
  # GCC refuses a precompiled header made with another setting of a macro that
  # the C library's headers test: SDL2's flags define _REENTRANT, which glibc
  # has long ignored for C++ (_GNU_SOURCE sets a newer POSIX level), so the
  # header and every test program define it alike.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_definitions(quorvane_test_headers PRIVATE _REENTRANT)
    target_compile_definitions(${target} PRIVATE _REENTRANT)
  endif()
endfunction()

# quorvane_include_root(TARGET FOLDER LIBRARY_DIR dir ROOTS dir): makes FOLDER of
# the library in LIBRARY_DIR reachable by its path from there
# ("session/http/http_client.h") for TARGET and for everything that links TARGET,
# and no other folder of the library: TARGET's include root, ROOTS/TARGET in the
# build tree, holds a link to FOLDER alone. A layer that includes a header of a
# layer it does not link therefore fails to build.
function(quorvane_include_root target folder)
  cmake_parse_arguments(R "" "LIBRARY_DIR;ROOTS" "" ${ARGN})
  if(R_UNPARSED_ARGUMENTS OR NOT R_LIBRARY_DIR OR NOT R_ROOTS)
    message(FATAL_ERROR "quorvane_include_root(${target} ${folder}): unknown or missing arguments ${ARGN}")
  endif()
  set(link ${R_ROOTS}/${target}/${folder})
  get_filename_component(link_parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${link_parent})
  file(CREATE_LINK ${R_LIBRARY_DIR}/${folder} ${link} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${R_ROOTS}/${target})
  else()
    target_include_directories(${target} PUBLIC ${R_ROOTS}/${target})
  endif()
endfunction()

# quorvane_add_library(NAME STATIC|OBJECT|INTERFACE [SOURCES ...] [LIBS ...]
#                      [UNITY] [TEST_KIT]
#                      [HEADER_CHECK [HEADER_FOLDERS folder ...]]
#                      [WINDOWS_CHECK check [LINUX_ONLY file ...] [WINDOWS_ONLY file ...]])
# A library of our own code with our warnings, linking LIBS for itself and for
# whoever links it. Its declaration says how it is built and checked:
#   UNITY            batched (UnityBuilds.cmake).
#   TEST_KIT         a kit of the tests (fakes, fixtures, harnesses), compiled
#                    without optimisation under the sanitizers as the test
#                    programs' own files are: there optimising it costs compile
#                    time that the tests, which run briefly, never win back.
#                    The plain build keeps it optimised, as the benchmarks run
#                    our code beside its fakes.
#   HEADER_CHECK     every header of its folders, and of HEADER_FOLDERS (relative
#                    to the current folder), compiles on its own (HeaderCheck.cmake).
#   WINDOWS_CHECK    its files join that Windows compile check (CrossCheck.cmake),
#                    but for Linux's platform files (*_linux.*, *_posix.*) and
#                    those LINUX_ONLY names (relative to the current folder,
#                    wildcards allowed): files that do not compile with MinGW-w64,
#                    as they use a library it lacks. WINDOWS_ONLY names its files
#                    that only the Windows build compiles (its Windows layer):
#                    they join the check too, with the target's include roots.
function(quorvane_add_library name kind)
  cmake_parse_arguments(L "UNITY;TEST_KIT;HEADER_CHECK" "WINDOWS_CHECK"
                        "SOURCES;LIBS;HEADER_FOLDERS;LINUX_ONLY;WINDOWS_ONLY" ${ARGN})
  if(L_UNPARSED_ARGUMENTS OR (L_HEADER_FOLDERS AND NOT L_HEADER_CHECK)
     OR ((L_LINUX_ONLY OR L_WINDOWS_ONLY) AND NOT L_WINDOWS_CHECK))
    message(FATAL_ERROR "quorvane_add_library(${name}): unknown or conflicting arguments ${ARGN}")
  endif()
  add_library(${name} ${kind} ${L_SOURCES})
  if(kind STREQUAL "INTERFACE")
    target_link_libraries(${name} INTERFACE ${L_LIBS})
  else()
    target_link_libraries(${name} PUBLIC ${L_LIBS})
    quorvane_warnings(${name})
  endif()
  if(L_UNITY)
    quorvane_unity_build(${name})
  endif()
  if(L_TEST_KIT AND (QUORVANE_SANITIZE OR QUORVANE_TSAN))
    target_compile_options(${name} PRIVATE -O0)
  endif()
  if(L_HEADER_CHECK)
    quorvane_check_headers(${name} FOLDERS ${L_HEADER_FOLDERS})
  endif()
  if(L_WINDOWS_CHECK)
    quorvane_join_cross_check(${L_WINDOWS_CHECK} ${name} SOURCES ${L_SOURCES} LINUX_ONLY ${L_LINUX_ONLY}
                              WINDOWS_ONLY ${L_WINDOWS_ONLY})
  endif()
endfunction()

# quorvane_add_gtest(NAME SOURCES ... [LIBS ...] [ENV VAR=value ...] [LABELS ...] [FIXTURES ...]
#                    [RESOURCE_LOCK name ...] [TSAN] [UNITY] [SHARED_FIXTURES] [TIMEOUT s] [COST s]
#                    [PACED regex ...] [LONG regex s ...])
# One executable; every test case runs in a process of its own through CTest.
# Its own files compile without optimisation in every configuration: they are
# the largest part of what a build compiles, optimising them costs compile time
# (more under the sanitizers), and they run briefly, while the code they test
# keeps the configuration's optimisation.
# Tests marked TSAN are also built in the ThreadSanitizer configuration; in that
# configuration every other test is left out. With UNITY its files are batched
# (UnityBuilds.cmake). With SHARED_FIXTURES its processes share the inputs they
# make once a run (testing/shared_fixture.h), in a folder each run empties first.
# FIXTURES names CTest fixtures
# that every test case requires; test cases holding the same RESOURCE_LOCK (a
# fixed port, say) never run at once. COST, about the seconds its longest test
# case takes, starts the program's test cases before the others: on a fresh
# build CTest knows no test's time and starts them in the order they were
# declared, so a half-minute test declared last would end the run alone.
# A test case holds two of the test command's jobs (a core's worth, as the command
# runs four jobs a core; the benchmarks', fuzz targets' and Windows checks' tests
# hold two as well), unless PACED names it by a regular expression: a test case
# that spends its time waiting in real time (audio played at its pace, a silent
# or slow link) holds one, so that a core's worth of such sleepers leaves room
# for a test that computes. LONG pairs a regular expression with the
# seconds its test cases wait in real time (minutes): their limit is that and
# two minutes more, they start first, and they are paced.
function(quorvane_add_gtest name)
  cmake_parse_arguments(T "TSAN;UNITY;SHARED_FIXTURES" "TIMEOUT;COST"
                        "SOURCES;LIBS;ENV;LABELS;FIXTURES;RESOURCE_LOCK;PACED;LONG" ${ARGN})
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quorvane_add_gtest(${name}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT BUILD_TESTING OR (QUORVANE_TSAN AND NOT T_TSAN))
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_COST)
    set(T_COST 0)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE -O0)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(T_TSAN)
    set_property(GLOBAL APPEND PROPERTY QUORVANE_TSAN_TEST_TARGETS ${name})
  endif()
  quorvane_warnings(${name})
  quorvane_precompile_test_headers(${name})
  if(T_UNITY)
    quorvane_unity_build(${name})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT ${T_TIMEOUT})
  # Environment, labels, fixtures and locks are lists, which the discovery's PROPERTIES
  # would split into separate words: set them on the discovered tests once they are known.
  set(environment "RUBYOPT=" "RUBYLIB=" ${T_ENV})
  if(T_SHARED_FIXTURES)
    list(APPEND environment "QUORVANE_SHARED_FIXTURES=${QUORVANE_SHARED_FIXTURES}")
    list(APPEND T_FIXTURES quorvane_shared_fixtures)
  endif()
  set(environment_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
  file(WRITE ${environment_file}
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT \"${environment}\" LABELS \"${T_LABELS}\"\n"
    "                       FIXTURES_REQUIRED \"${T_FIXTURES}\" RESOURCE_LOCK \"${T_RESOURCE_LOCK}\"\n"
    "                       COST ${T_COST} PROCESSORS 2)\n")
  foreach(pattern IN LISTS T_PACED)
    file(APPEND ${environment_file}
      "  foreach(test IN LISTS ${name}_TESTS)\n"
      "    if(test MATCHES [=[${pattern}]=])\n"
      "      set_tests_properties(\"\${test}\" PROPERTIES PROCESSORS 1)\n"
      "    endif()\n"
      "  endforeach()\n")
  endforeach()
  list(LENGTH T_LONG long_words)
  if(long_words GREATER 0)
    math(EXPR last "${long_words} - 1")
    foreach(index RANGE 0 ${last} 2)
      math(EXPR seconds_index "${index} + 1")
      list(GET T_LONG ${index} pattern)
      list(GET T_LONG ${seconds_index} seconds)
      math(EXPR limit "${seconds} + 120")
      file(APPEND ${environment_file}
        "  foreach(test IN LISTS ${name}_TESTS)\n"
        "    if(test MATCHES [=[${pattern}]=])\n"
        "      set_tests_properties(\"\${test}\" PROPERTIES TIMEOUT ${limit} COST ${seconds} PROCESSORS 1)\n"
        "    endif()\n"
        "  endforeach()\n")
    endforeach()
  endif()
  file(APPEND ${environment_file} "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${environment_file})
endfunction()

# quorvane_add_benchmark(NAME SOURCES ... [LIBS ...])
# A Google Benchmark program (under bench/); CTest runs it once, briefly, as a smoke test (label "bench").
# Its report's header names the build's optimisation, flags and compiler (bench/build_context.cc).
# A benchmark that fails reports "ERROR OCCURRED" and still exits with 0: the
# smoke test fails on that line.
function(quorvane_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} quorvane_bench_context benchmark::benchmark Threads::Threads)
  quorvane_warnings(${name})
  add_test(NAME ${name} COMMAND ${name} --benchmark_min_time=0.01)
  set_tests_properties(${name} PROPERTIES LABELS bench ENVIRONMENT "${B_ENV}" TIMEOUT 600
                       FAIL_REGULAR_EXPRESSION "ERROR OCCURRED" PROCESSORS 2)
endfunction()

# quorvane_add_fuzzer(NAME SOURCES ... [LIBS ...] [CORPUS dir] [DICT file])
# A libFuzzer target (LLVMFuzzerTestOneInput), tested with label "fuzz".
# In the sanitizer build it is linked with libFuzzer, and `fuzz/NAME/run SECONDS` in
# the build tree replays CORPUS and what earlier runs found, then fuzzes for
# SECONDS: new inputs go to fuzz/NAME/corpus, a failing one is kept as
# fuzz/NAME/crash-* (or leak-*, timeout-*, oom-*). CTest runs it for
# QUORVANE_FUZZ_SECONDS; scripts/fuzz runs long campaigns.
# Otherwise a small main replays the files it is given, so the target compiles,
# and its corpus runs, in every configuration.
function(quorvane_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS;DICT" "SOURCES;LIBS" ${ARGN})
  if(NOT BUILD_TESTING OR QUORVANE_TSAN)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  quorvane_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY QUORVANE_FUZZ_TARGETS ${name})
  if(QUORVANE_SANITIZE)
    # libFuzzer wants the sanitizer runtime linked in whole: its C++ library would
    # otherwise load before the shared runtime.
    target_link_options(${name} PRIVATE -fsanitize=fuzzer -static-libsan)
    set(work ${CMAKE_BINARY_DIR}/fuzz/${name})
    file(MAKE_DIRECTORY ${work}/corpus)
    set(options -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=${work}/)
    if(F_DICT)
      list(APPEND options -dict=${F_DICT})
    endif()
    list(JOIN options " " options)
    file(GENERATE OUTPUT ${work}/run CONTENT
      "#!/bin/sh\nexec \"$<TARGET_FILE:${name}>\" -max_total_time=\"$1\" ${options} \"${work}/corpus\" ${F_CORPUS}\n")
    add_test(NAME ${name} COMMAND sh ${work}/run ${QUORVANE_FUZZ_SECONDS})
    math(EXPR timeout "${QUORVANE_FUZZ_SECONDS} + 120")
  else()
    target_link_libraries(${name} PRIVATE quorvane_fuzz_replay_main)
    # Here it only replays a small corpus, as the tests' own files run briefly.
    target_compile_options(${name} PRIVATE -O0)
    add_test(NAME ${name} COMMAND ${name} ${F_CORPUS})
    set(timeout 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT ${timeout} PROCESSORS 2)
endfunction()

# quorvane_add_group_target(NAME PROPERTY): a target that builds the targets
# listed in the global PROPERTY and what they link, so a configuration compiles
# no more than it runs: quorvane_tsan_tests (the tests marked TSAN),
# quorvane_fuzzers (every fuzz target) and quorvane_header_checks (every
# header compiled on its own, HeaderCheck.cmake).
function(quorvane_add_group_target name property)
  get_property(targets GLOBAL PROPERTY ${property})
  add_custom_target(${name})
  if(targets)
    add_dependencies(${name} ${targets})
  endif()
endfunction()
