# The two sanitizer configurations, each for the whole build:
#
# QUORVANE_SANITIZE (Clang): AddressSanitizer and UBSan, and libFuzzer's coverage
# on every file, so one build runs the tests under the sanitizers and links the
# fuzz targets with libFuzzer (quorvane_add_fuzzer). Clang's thread-safety
# analysis, lock order included, runs on our code as it compiles
# (quorvane_warnings).
#
# QUORVANE_TSAN: ThreadSanitizer, for the tests marked TSAN only.
if(QUORVANE_SANITIZE AND QUORVANE_TSAN)
  message(FATAL_ERROR "QUORVANE_SANITIZE and QUORVANE_TSAN are separate configurations")
endif()
if(QUORVANE_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUORVANE_SANITIZE needs Clang (-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)")
  endif()
  # Only the fuzz targets link libFuzzer's main; everything else carries its
  # coverage, which the sanitizer runtime ignores outside a fuzz target.
  # Clang 14 cannot emit the function-type check in coroutines ("Cannot
  # represent a difference across sections"): that one check is left out.
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize=function
                      -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # The sanitizer runtime as a shared library, as in GCC: the shared libraries
  # then link it as well, so they keep refusing undefined symbols
  # (-Wl,--no-undefined), and every program finds it where Clang keeps it.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
                  OUTPUT_VARIABLE QUORVANE_SANITIZER_RUNTIME_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
  add_link_options(-fsanitize=address,undefined -shared-libsan LINKER:-rpath,${QUORVANE_SANITIZER_RUNTIME_DIR})
endif()
if(QUORVANE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  # GCC warns wherever asio's headers place a fence, which ThreadSanitizer does
  # not model; the warning is about asio, not about our code.
  add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-tsan>)
  # GCC's maybe-uninitialized analysis misreads the instrumented moves of a
  # Result through asio's co_spawn binders; the plain build keeps the warning.
  add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-maybe-uninitialized>)
  add_link_options(-fsanitize=thread)
endif()
