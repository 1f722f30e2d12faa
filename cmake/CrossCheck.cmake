# The Windows builds, checked on Linux with Debian's MinGW-w64 cross compiler:
# each deliverable's Windows layer and the portable files that need nothing
# Debian lacks for MinGW compile with our warnings as errors (CTest label
# "cross"), and the launcher's and the streaming library's Windows layers run
# under wine. Third-party libraries without MinGW packages (FFmpeg, SDL2, LAME,
# libcurl, OpenSSL, protobuf, zstd, Ruby) are left to the Linux build. The checks
# are tests, made with the tests of the plain build; without the cross compiler
# or wine the configuration stops, unless QUORVANE_WINDOWS_CHECKS is OFF.
option(QUORVANE_WINDOWS_CHECKS
  "With the tests of the plain build: compile the Windows layers with MinGW-w64 and run them under wine" ON)
if(BUILD_TESTING AND QUORVANE_WINDOWS_CHECKS AND NOT QUORVANE_SANITIZE AND NOT QUORVANE_TSAN)
  set(QUORVANE_CROSS ON)
else()
  set(QUORVANE_CROSS OFF)
endif()
if(QUORVANE_CROSS)
  # Each program, and the Debian package of scripts/setup that brings it; wine's
  # own live off the PATH, in /usr/lib/wine.
  set(programs
    QUORVANE_MINGW_CXX x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix
    QUORVANE_MINGW_CC x86_64-w64-mingw32-gcc-posix g++-mingw-w64-x86-64-posix
    QUORVANE_MINGW_WINDRES x86_64-w64-mingw32-windres g++-mingw-w64-x86-64-posix
    QUORVANE_WINE64 wine64 wine64
    QUORVANE_WINESERVER wineserver wine64)
  set(missing)
  while(programs)
    list(POP_FRONT programs variable program package)
    find_program(${variable} NAMES ${program} PATHS /usr/lib/wine)
    # A path kept in the cache by an earlier configuration counts while it is there.
    if(NOT ${variable} OR NOT EXISTS "${${variable}}")
      list(APPEND missing "  ${program} (Debian package ${package})")
    endif()
  endwhile()
  if(missing)
    list(JOIN missing "\n" missing)
    message(FATAL_ERROR "The Windows compile checks and the runs under wine need programs that "
      "are not installed:\n${missing}\nInstall them (bash scripts/setup does), or configure with "
      "-DQUORVANE_WINDOWS_CHECKS=OFF to build the tests without the Windows checks.")
  endif()
endif()

# The header-only libraries, each reached through a link of its own, so that the
# cross compiler never sees the rest of the host's include folder.
set(QUORVANE_CROSS_HEADERS ${CMAKE_BINARY_DIR}/cross_headers)
if(QUORVANE_CROSS)
  file(MAKE_DIRECTORY ${QUORVANE_CROSS_HEADERS})
  # Each entry of the include folder, found by a header it holds.
  foreach(entry asio.hpp asio/error.hpp rapidjson/document.h tl/expected.hpp fmt/format.h)
    string(REGEX REPLACE "/.*" "" link ${entry})
    string(MAKE_C_IDENTIFIER ${link} variable)
    find_path(QUORVANE_CROSS_${variable}_DIR ${entry} REQUIRED)
    file(CREATE_LINK ${QUORVANE_CROSS_${variable}_DIR}/${link} ${QUORVANE_CROSS_HEADERS}/${link} SYMBOLIC)
  endforeach()
endif()
# As the Linux build defines them for asio (see the top CMakeLists.txt).
# asio wants the Windows version named before its first header; MinGW's own
# default (Windows 10), so no file depends on including a standard header first.
set(QUORVANE_CROSS_HEADER_DEFINES ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC
    _WIN32_WINNT=0x0A00)

# quorvane_add_cross_check(NAME [SOURCES ...] [INCLUDES dir ...] [DEFINES def ...])
# Compiles for Windows x64 the SOURCES (the Windows build's own files: its
# entry and resources) and the files of the libraries that join NAME
# (quorvane_add_library's WINDOWS_CHECK, declared before NAME), syntax and
# warnings only (nothing is linked), as tests that run side by side; the
# compiler's messages name the file at fault. A library's files see only the
# folders its target sees (its include roots and those of what it links, the
# host's folders aside), so an include that reaches above its layer fails here
# as in the Linux build; SOURCES see INCLUDES. A C++ file of a Windows layer (a
# "windows" in its name or its folder's), and each of SOURCES, is checked alone,
# as NAME/<file>: no other build compiles it, so only a unit of its own shows an
# include it needs and does not make. A library's portable C++ files, whose
# includes the Linux builds check, are checked a target at a time, as
# NAME/<target>, in one unit that includes them all: the headers they share
# parse once. C sources (*.c) go to the C compiler, resource scripts (*.rc) to
# the resource compiler, which also opens the files they name. Files are named
# relative to the current folder.
function(quorvane_add_cross_check name)
  cmake_parse_arguments(X "" "" "SOURCES;INCLUDES;DEFINES" ${ARGN})
  if(NOT QUORVANE_CROSS)
    return()
  endif()
  set_property(GLOBAL PROPERTY QUORVANE_CROSS_CHECK_${name}_ADDED ON)
  # Warnings are what these tests check, so they are errors whatever
  # QUORVANE_WARNINGS_AS_ERRORS says: the cross compiler and its flags are the
  # same in every configuration.
  set(flags ${QUORVANE_WARNING_FLAGS} -Werror -isystem ${QUORVANE_CROSS_HEADERS})
  foreach(definition IN LISTS X_DEFINES QUORVANE_CROSS_HEADER_DEFINES)
    list(APPEND flags -D${definition})
  endforeach()
  list(TRANSFORM X_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ REGEX "^[^/]")
  list(TRANSFORM X_INCLUDES PREPEND -I OUTPUT_VARIABLE includes)
  _quorvane_cross_compile(${name} "" "${flags};${includes}" ${X_SOURCES})
  # A target's folders in the source and build trees; the cross compiler never
  # sees the host's include folders, which the third-party targets bring.
  string(REGEX REPLACE "([][.+*?^$()|\\])" "\\\\\\1" source_tree "${CMAKE_SOURCE_DIR}/")
  string(REGEX REPLACE "([][.+*?^$()|\\])" "\\\\\\1" build_tree "${CMAKE_BINARY_DIR}/")
  get_property(targets GLOBAL PROPERTY QUORVANE_CROSS_CHECK_${name}_TARGETS)
  foreach(target IN LISTS targets)
    get_property(sources GLOBAL PROPERTY QUORVANE_CROSS_CHECK_${name}_${target}_SOURCES)
    set(folders "$<FILTER:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,INCLUDE,^(${source_tree}|${build_tree})>")
    _quorvane_cross_compile(${name} ${target} "${flags};-I$<JOIN:${folders},$<SEMICOLON>-I>" ${sources})
  endforeach()
endfunction()

# _quorvane_cross_compile(CHECK TARGET FLAGS SOURCES ...): the tests of
# quorvane_add_cross_check for SOURCES, those of TARGET (one unit of its
# portable files) or the check's own (TARGET empty: each file alone).
function(_quorvane_cross_compile check target flags)
  set(sources ${ARGN})
  # In path order, so the unit includes its files alphabetically.
  list(SORT sources)
  set(unit_sources)
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH file ${CMAKE_CURRENT_SOURCE_DIR} ${source})
    if(source MATCHES "\\.rc$")
      string(MAKE_C_IDENTIFIER ${file} resource)
      set(command ${QUORVANE_MINGW_WINDRES} --preprocessor=${QUORVANE_MINGW_CC}
          --preprocessor-arg=-E --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED
          -i ${source} -O coff -o ${CMAKE_CURRENT_BINARY_DIR}/${resource}.res)
    elseif(source MATCHES "\\.c$")
      set(command ${QUORVANE_MINGW_CC} -std=c11 -fsyntax-only ${flags} ${source})
    elseif(file MATCHES "windows" OR NOT target)
      set(command ${QUORVANE_MINGW_CXX} -std=c++20 -fsyntax-only ${flags} ${source})
    else()
      list(APPEND unit_sources ${source})
      continue()
    endif()
    add_test(NAME ${check}/${file} COMMAND ${command} COMMAND_EXPAND_LISTS)
    set_tests_properties(${check}/${file} PROPERTIES LABELS cross TIMEOUT 300 PROCESSORS 2)
  endforeach()
  if(unit_sources)
    list(TRANSFORM unit_sources REPLACE "(.+)" "#include \"\\1\"" OUTPUT_VARIABLE lines)
    list(JOIN lines "\n" lines)
    set(unit ${CMAKE_CURRENT_BINARY_DIR}/${check}_${target}.cc)
    file(CONFIGURE OUTPUT ${unit} CONTENT "${lines}\n")
    # As in the unity builds: GCC takes the included files for headers, and a
    # type of a file's anonymous namespace in a coroutine's frame for a fault.
    add_test(NAME ${check}/${target}
             COMMAND ${QUORVANE_MINGW_CXX} -std=c++20 -fsyntax-only ${flags} -Wno-subobject-linkage ${unit}
             COMMAND_EXPAND_LISTS)
    set_tests_properties(${check}/${target} PROPERTIES LABELS cross TIMEOUT 300 PROCESSORS 2)
  endif()
endfunction()

# quorvane_join_cross_check(CHECK TARGET SOURCES ... [LINUX_ONLY file ...] [WINDOWS_ONLY file ...])
# (quorvane_add_library's WINDOWS_CHECK.) TARGET's SOURCES join the Windows
# compile check CHECK, but for generated files, Linux's platform files
# (*_linux.*, *_posix.*) and those matching LINUX_ONLY (relative to the current
# folder, wildcards allowed; each must match a source of TARGET). WINDOWS_ONLY
# names TARGET's files that only the Windows build compiles (its Windows layer);
# they join the check too.
function(quorvane_join_cross_check check target)
  cmake_parse_arguments(J "" "" "SOURCES;LINUX_ONLY;WINDOWS_ONLY" ${ARGN})
  if(NOT QUORVANE_CROSS)
    return()
  endif()
  get_property(added GLOBAL PROPERTY QUORVANE_CROSS_CHECK_${check}_ADDED)
  if(added)
    message(FATAL_ERROR "${target} joins the Windows compile check ${check} after it was added")
  endif()
  set(files)
  foreach(source IN LISTS J_SOURCES)
    get_filename_component(source ${source} ABSOLUTE)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${source} generated)
    if(NOT generated AND NOT source MATCHES "_(linux|posix)\\.[^/]*$")
      list(APPEND files ${source})
    endif()
  endforeach()
  foreach(pattern IN LISTS J_LINUX_ONLY)
    file(GLOB matched ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
    list(LENGTH files before)
    if(matched)
      list(REMOVE_ITEM files ${matched})
    endif()
    list(LENGTH files after)
    if(before EQUAL after)
      message(FATAL_ERROR "LINUX_ONLY ${pattern} of ${target}: no source of ${target} left to match")
    endif()
  endforeach()
  foreach(source IN LISTS J_WINDOWS_ONLY)
    get_filename_component(source ${source} ABSOLUTE)
    list(APPEND files ${source})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QUORVANE_CROSS_CHECK_${check}_TARGETS ${target})
  set_property(GLOBAL PROPERTY QUORVANE_CROSS_CHECK_${check}_${target}_SOURCES ${files})
endfunction()

# quorvane_add_windows_program(NAME OUTPUT file KIND gui|console|dll SOURCES ...
#                              [INCLUDES dir ...] [DEFINES def ...] [LIBS lib ...])
# A Windows x64 program or DLL built with MinGW-w64 (statically linked, so wine
# needs no MinGW run-time DLLs), as the target NAME; for runs under wine.
function(quorvane_add_windows_program name)
  cmake_parse_arguments(W "" "OUTPUT;KIND" "SOURCES;INCLUDES;DEFINES;LIBS" ${ARGN})
  set(flags -std=c++20 -O1 ${QUORVANE_WARNING_FLAGS} -Werror)
  foreach(dir IN LISTS W_INCLUDES)
    list(APPEND flags -I${dir})
  endforeach()
  foreach(definition IN LISTS W_DEFINES)
    list(APPEND flags -D${definition})
  endforeach()
  set(object_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.objects)
  file(MAKE_DIRECTORY ${object_dir})
  set(objects)
  foreach(source IN LISTS W_SOURCES)
    get_filename_component(stem ${source} NAME_WE)
    set(object ${object_dir}/${stem}.o)
    add_custom_command(OUTPUT ${object}
      COMMAND ${QUORVANE_MINGW_CXX} ${flags} -MD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      COMMENT "Compiling ${stem} for Windows"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  if(W_KIND STREQUAL "gui")
    set(link_flags -municode -mwindows -static)
  elseif(W_KIND STREQUAL "console")
    set(link_flags -static)
  else()
    set(link_flags -shared -static)
  endif()
  list(TRANSFORM W_LIBS PREPEND -l)
  add_custom_command(OUTPUT ${W_OUTPUT}
    COMMAND ${QUORVANE_MINGW_CXX} ${link_flags} ${objects} -o ${W_OUTPUT} ${W_LIBS}
    DEPENDS ${objects}
    COMMENT "Linking ${W_OUTPUT} for Windows"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${W_OUTPUT})
endfunction()

# Runs under wine: Debian's wine64 without a display, in a prefix of this build.
# The fixture "quorvane_wine" makes the prefix (wine's whole Windows tree, kept
# for the next run) before the first run and stops its wine server after the last.
set(QUORVANE_WINE ${QUORVANE_CROSS})
if(QUORVANE_WINE)
  set(QUORVANE_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine_prefix)
  # What every run under wine is given (wine takes no display from an unset DISPLAY).
  set(QUORVANE_WINE_ENVIRONMENT WINEPREFIX=${QUORVANE_WINE_PREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
  add_test(NAME quorvane_wine_prefix_setup
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY ${QUORVANE_WINE_ENVIRONMENT}
            ${QUORVANE_WINE64} wineboot --init)
  # A server that has already gone by itself is no failure.
  add_test(NAME quorvane_wine_prefix_cleanup
    COMMAND ${CMAKE_COMMAND} -E env ${QUORVANE_WINE_ENVIRONMENT} sh -c "\"$0\" --kill || true" ${QUORVANE_WINESERVER})
  set_tests_properties(quorvane_wine_prefix_setup PROPERTIES FIXTURES_SETUP quorvane_wine LABELS cross TIMEOUT 300
                       PROCESSORS 2)
  set_tests_properties(quorvane_wine_prefix_cleanup PROPERTIES FIXTURES_CLEANUP quorvane_wine LABELS cross TIMEOUT 60)
endif()
