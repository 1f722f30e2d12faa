// Included by a file whose asio coroutines GCC 12 warns about: it takes asio's
// recycling allocator for coroutine frames (its own operator new/delete pair)
// for a mismatched new/delete and warns at the end of each coroutine. The
// warning is a false positive and is silenced for the including file.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
