// Silences one GCC warning over the lines between the two macros, where GCC
// raises it for code that is right: a false positive of the compiler's own,
// such as those GCC 12 raises at -O3 inside the standard library. A comment on
// the line above each use says which and why. Pairs nest, one warning each;
// other compilers, Clang among them, see neither macro.
//
//   // GCC 12 -O3 false positive: "literal" + std::string taken for a 2^63-byte overlapping copy.
//   QUORVANE_GCC_IGNORE_BEGIN("-Wrestrict")
//   std::string quoted = "\"" + text + "\"";
//   QUORVANE_GCC_IGNORE_END
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#define QUORVANE_GCC_PRAGMA_(text) _Pragma(#text)
#define QUORVANE_GCC_IGNORE_BEGIN(warning) \
  _Pragma("GCC diagnostic push") QUORVANE_GCC_PRAGMA_(GCC diagnostic ignored warning)
#define QUORVANE_GCC_IGNORE_END _Pragma("GCC diagnostic pop")
#else
#define QUORVANE_GCC_IGNORE_BEGIN(warning)
#define QUORVANE_GCC_IGNORE_END
#endif
