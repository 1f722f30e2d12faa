// The shared library as the host sees it: opened by file name, every export
// bound by name. Each test case runs in a process of its own, so process-wide
// state (handles, the cache directory, the log path) starts fresh in each.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quorvane_spotify.h"

namespace qs::testkit {

inline void* library() {
  static void* handle = [] {
    void* opened = dlopen(QS_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (opened == nullptr) ADD_FAILURE() << "dlopen: " << dlerror();
    return opened;
  }();
  return handle;
}

template <typename Function>
Function* bind(const char* name) {
  void* address = library() == nullptr ? nullptr : dlsym(library(), name);
  if (address == nullptr) ADD_FAILURE() << "export missing: " << name;
  return reinterpret_cast<Function*>(address);
}

// The export `name`, bound by name from the loaded library (types from the header).
#define QS(name) (::qs::testkit::bind<decltype(::name)>(#name))

// Takes an owned text: copies it, hands it back with qs_free_string; nullopt for NULL.
inline std::optional<std::string> take(char* owned) {
  if (owned == nullptr) return std::nullopt;
  std::string copy(owned);
  QS(qs_free_string)(owned);
  return copy;
}

}  // namespace qs::testkit
