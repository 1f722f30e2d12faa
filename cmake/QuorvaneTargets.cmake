# Small helpers shared by every component.

# Warnings, as errors, for our own code (never for generated code, whose headers
# are included as system headers).
set(QUORVANE_WARNING_FLAGS -Wall -Wextra -Wshadow=local -Wno-unused-parameter -Werror)
function(quorvane_warnings target)
  set(flags ${QUORVANE_WARNING_FLAGS})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    list(REMOVE_ITEM flags -Wshadow=local)  # GCC's spelling; the fuzz build uses Clang
  endif()
  target_compile_options(${target} PRIVATE ${flags} $<$<CXX_COMPILER_ID:Clang>:-Wthread-safety>)
endfunction()

# quorvane_add_gtest(NAME SOURCES ... [LIBS ...] [ENV VAR=value ...] [LABELS ...] [FIXTURES ...]
#                    [RESOURCE_LOCK name ...] [TSAN] [TIMEOUT s])
# One executable; every test case runs in a process of its own through CTest.
# Tests marked TSAN are also built in the ThreadSanitizer configuration; in that
# configuration every other test is left out. FIXTURES names CTest fixtures
# that every test case requires; test cases holding the same RESOURCE_LOCK (a
# fixed port, say) never run at once.
function(quorvane_add_gtest name)
  cmake_parse_arguments(T "TSAN" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS;FIXTURES;RESOURCE_LOCK" ${ARGN})
  if(QUORVANE_TSAN AND NOT T_TSAN)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(T_TSAN)
    set_property(GLOBAL APPEND PROPERTY QUORVANE_TSAN_TEST_TARGETS ${name})
  endif()
  quorvane_warnings(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT ${T_TIMEOUT})
  # Environment, labels, fixtures and locks are lists, which the discovery's PROPERTIES
  # would split into separate words: set them on the discovered tests once they are known.
  set(environment "RUBYOPT=" "RUBYLIB=" ${T_ENV})
  set(environment_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
  file(WRITE ${environment_file}
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT \"${environment}\" LABELS \"${T_LABELS}\"\n"
    "                       FIXTURES_REQUIRED \"${T_FIXTURES}\" RESOURCE_LOCK \"${T_RESOURCE_LOCK}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${environment_file})
endfunction()

# quorvane_add_benchmark(NAME SOURCES ... [LIBS ...])
# A Google Benchmark program; CTest runs it once, briefly, as a smoke test (label "bench").
function(quorvane_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  quorvane_warnings(${name})
  add_test(NAME ${name} COMMAND ${name} --benchmark_min_time=0.01)
  set_tests_properties(${name} PROPERTIES LABELS bench ENVIRONMENT "${B_ENV}" TIMEOUT 600)
endfunction()

# quorvane_add_fuzzer(NAME SOURCES ... [LIBS ...] [CORPUS dir] [DICT file])
# A libFuzzer target (LLVMFuzzerTestOneInput). With QUORVANE_FUZZ it is built with
# libFuzzer, and campaigns run it by hand (DICT is passed to CTest's run);
# otherwise a small main replays the files it is given, so the target compiles,
# and its corpus runs, in every configuration. CTest replays CORPUS (label "fuzz").
function(quorvane_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS;DICT" "SOURCES;LIBS" ${ARGN})
  if(QUORVANE_TSAN)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  quorvane_warnings(${name})
  set(engine_arguments "")
  if(QUORVANE_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(engine_arguments -runs=0)
    if(F_DICT)
      list(APPEND engine_arguments -dict=${F_DICT})
    endif()
  else()
    target_link_libraries(${name} PRIVATE quorvane_fuzz_replay_main)
  endif()
  add_test(NAME ${name} COMMAND ${name} ${engine_arguments} ${F_CORPUS})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()

# quorvane_glob_library(NAME DIR [LIBS ...]): a static library of every *.cc in DIR
# that is not a test (*_test.cc); an interface library while DIR has no source yet.
function(quorvane_glob_library name dir)
  cmake_parse_arguments(L "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cc)
  list(FILTER sources EXCLUDE REGEX "_test\\.cc$")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${dir})
    target_link_libraries(${name} PUBLIC ${L_LIBS})
    quorvane_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${dir})
    target_link_libraries(${name} INTERFACE ${L_LIBS})
  endif()
endfunction()

# quorvane_tsan_tests: the tests marked TSAN and only what they link, so the
# ThreadSanitizer configuration compiles no more than it runs.
function(quorvane_add_tsan_target)
  get_property(targets GLOBAL PROPERTY QUORVANE_TSAN_TEST_TARGETS)
  add_custom_target(quorvane_tsan_tests)
  if(targets)
    add_dependencies(quorvane_tsan_tests ${targets})
  endif()
endfunction()
