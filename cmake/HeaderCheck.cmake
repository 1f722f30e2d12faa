# quorvane_check_headers(TARGET [FOLDERS folder ...]), quorvane_add_library's HEADER_CHECK:
# every header of TARGET compiles on its own, with the include folders and
# definitions TARGET gives those who link it: no header leans on what its
# includer happened to include before it. TARGET's headers are those in the
# folders of its sources and under FOLDERS (relative to the current source
# folder, subfolders included), less those with a source file of their own
# (foo.cc beside foo.h) in another target, which checks them, and the tests' own
# (foo_test_*.h), which the tests compile with what they define.
#
# A header whose own source file TARGET compiles goes first in that file
# (-include), which costs nothing more; every other header gets a file of its
# own, compiled by the object library TARGET_header_check (a header without a
# source file of its own by the first target that names its folder). The check
# is the same in every configuration, so only the plain build makes it, with the
# tests; those libraries are no part of "all" but of quorvane_header_checks,
# which scripts/build builds with "all" and scripts/test beside a test phase.
# (What goes first in a header's own source file is built with "all".)
function(quorvane_check_headers target)
  cmake_parse_arguments(H "" "" "FOLDERS" ${ARGN})
  if(NOT BUILD_TESTING OR QUORVANE_SANITIZE OR QUORVANE_TSAN)
    return()
  endif()
  get_target_property(target_dir ${target} SOURCE_DIR)
  get_target_property(listed ${target} SOURCES)
  if(NOT listed)  # a header-only (INTERFACE) library
    set(listed)
  endif()
  set(sources)
  set(headers)
  foreach(source IN LISTS listed)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${target_dir})
    list(APPEND sources ${source})
    get_filename_component(folder ${source} DIRECTORY)
    file(GLOB found CONFIGURE_DEPENDS ${folder}/*.h)
    list(APPEND headers ${found})
  endforeach()
  foreach(folder IN LISTS H_FOLDERS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h)
    list(APPEND headers ${found})
  endforeach()
  list(REMOVE_DUPLICATES headers)
  list(FILTER headers EXCLUDE REGEX "_test[^/]*\\.h$")
  get_property(checked GLOBAL PROPERTY QUORVANE_CHECKED_HEADERS)
  if(checked)
    list(REMOVE_ITEM headers ${checked})
  endif()
  # A file of a batched target shares its unit with others: nothing goes first there.
  get_target_property(unity ${target} UNITY_BUILD)

  set(alone_dir ${CMAKE_CURRENT_BINARY_DIR}/header_check/${target})
  set(alone)
  foreach(header IN LISTS headers)
    string(REGEX REPLACE "\\.h$" ".cc" own ${header})
    if(own IN_LIST sources AND NOT unity)
      set_property(SOURCE ${own} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS -include ${header})
    elseif(EXISTS ${own} AND NOT own IN_LIST sources)
      continue()
    else()
      set_property(GLOBAL APPEND PROPERTY QUORVANE_CHECKED_HEADERS ${header})
      file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${header})
      set(file ${alone_dir}/${name}.cc)
      file(CONFIGURE OUTPUT ${file} CONTENT "#include \"${header}\"\n")
      list(APPEND alone ${file})
    endif()
  endforeach()
  if(alone)
    add_library(${target}_header_check OBJECT EXCLUDE_FROM_ALL ${alone})
    set_property(GLOBAL APPEND PROPERTY QUORVANE_HEADER_CHECK_TARGETS ${target}_header_check)
    target_link_libraries(${target}_header_check PRIVATE ${target})
    quorvane_warnings(${target}_header_check)
  endif()
endfunction()
