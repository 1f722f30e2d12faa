# Address + undefined-behaviour sanitizers, or thread sanitizer, or libFuzzer
# coverage with both of the first, for the whole build.
if((QUORVANE_SANITIZE AND QUORVANE_TSAN) OR (QUORVANE_FUZZ AND (QUORVANE_SANITIZE OR QUORVANE_TSAN)))
  message(FATAL_ERROR "QUORVANE_SANITIZE, QUORVANE_TSAN and QUORVANE_FUZZ are separate configurations")
endif()
if(QUORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUORVANE_FUZZ needs Clang (-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)")
  endif()
  # Everything carries coverage; only the fuzz targets link libFuzzer's main.
  # Clang 14 cannot emit the function-type check in coroutines ("Cannot
  # represent a difference across sections"): that one check is left out.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
                      -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QUORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # GCC's maybe-uninitialized analysis misreads the instrumented moves of a
  # Result through asio's co_spawn binders; the plain build keeps the warning.
  add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-maybe-uninitialized>)
endif()
if(QUORVANE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  # GCC warns wherever asio's headers place a fence, which ThreadSanitizer does
  # not model; the warning is about asio, not about our code.
  add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-tsan>)
  # The same misreading as under the address sanitizer.
  add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-maybe-uninitialized>)
  add_link_options(-fsanitize=thread)
endif()
