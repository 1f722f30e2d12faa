# Address + undefined-behaviour sanitizers, or thread sanitizer, for the whole build.
if(QUORVANE_SANITIZE AND QUORVANE_TSAN)
  message(FATAL_ERROR "QUORVANE_SANITIZE and QUORVANE_TSAN are separate configurations")
endif()
if(QUORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QUORVANE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  # GCC warns wherever asio's headers place a fence, which ThreadSanitizer does
  # not model; the warning is about asio, not about our code.
  add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-tsan>)
  # GCC's maybe-uninitialized analysis misreads the instrumented moves of a
  # Result through asio's co_spawn binders; the other builds keep the warning.
  add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-maybe-uninitialized>)
  add_link_options(-fsanitize=thread)
endif()
