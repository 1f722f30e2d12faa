# QUORVANE_THREAD_SAFETY_CHECK: a Clang configuration that only checks. Every
# source is compiled syntax-only, with Clang's thread-safety analysis and its
# lock-order check, and objects, libraries and programs are empty files, so
# building quorvane_thread_safety_check checks the libraries of every component at a
# fraction of a build's cost (scripts/thread_safety_check).
if(NOT QUORVANE_THREAD_SAFETY_CHECK)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "QUORVANE_THREAD_SAFETY_CHECK needs Clang (-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)")
endif()
# Our targets turn warnings into errors (quorvane_warnings); -Wthread-safety is
# on for Clang there, and the beta group adds the lock order.
add_compile_options(-Wthread-safety-beta)
set(touch "${CMAKE_COMMAND} -E touch")
foreach(lang C CXX)
  set(CMAKE_${lang}_COMPILE_OBJECT "<CMAKE_${lang}_COMPILER> <DEFINES> <INCLUDES> <FLAGS> -fsyntax-only <SOURCE> && ${touch} <OBJECT>")
  set(CMAKE_${lang}_ARCHIVE_CREATE "${touch} <TARGET>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "${touch} <TARGET>")
  set(CMAKE_${lang}_ARCHIVE_FINISH "${touch} <TARGET>")
  set(CMAKE_${lang}_CREATE_SHARED_LIBRARY "${touch} <TARGET>")
  set(CMAKE_${lang}_LINK_EXECUTABLE "${touch} <TARGET>")
endforeach()

# quorvane_add_thread_safety_target(): quorvane_thread_safety_check, building
# every static and shared library defined in the folders below.
function(quorvane_add_thread_safety_target)
  set(libraries)
  set(folders ${PROJECT_SOURCE_DIR}/ext/quorvane_audio ${PROJECT_SOURCE_DIR}/ext/quorvane_spotify ${PROJECT_SOURCE_DIR}/sapi_bridge ${PROJECT_SOURCE_DIR}/launcher ${PROJECT_SOURCE_DIR}/testing)
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "SHARED_LIBRARY")
        list(APPEND libraries ${target})
      endif()
    endforeach()
  endwhile()
  # Generated code is not ours to check: its objects are only touched.
  get_target_property(type qs_proto TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    set_property(TARGET qs_proto PROPERTY CXX_COMPILER_LAUNCHER true)
  endif()
  add_custom_target(quorvane_thread_safety_check)
  add_dependencies(quorvane_thread_safety_check ${libraries})
endfunction()
