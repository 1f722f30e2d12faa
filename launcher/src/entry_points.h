// Binding of a run-time loaded library's C entry points by name. A table of
// EntryPoint members is filled by an EntryPointBinder: required entry points must
// exist (else a LauncherFailure names the first missing one), optional ones are
// held as absent and every use of them checks `bound()` first.
#pragma once

#include <cassert>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "src/launcher_failure.h"

namespace quorvane::launcher {

template <typename Signature>
class EntryPoint;

template <typename Result, typename... Args>
class EntryPoint<Result(Args...)> {
 public:
  using Function = Result (*)(Args...);

  bool Bound() const { return function_ != nullptr; }
  explicit operator bool() const { return Bound(); }
  Function Get() const { return function_; }
  void Bind(void* address) { function_ = reinterpret_cast<Function>(address); }

  Result operator()(Args... args) const {
    assert(function_ != nullptr && "call of an absent optional entry point");
    return function_(std::forward<Args>(args)...);
  }

 private:
  Function function_ = nullptr;
};

class EntryPointBinder {
 public:
  // `missing_prefix` begins the failure text of a missing required entry point,
  // which ends with the entry point's name (e.g. "Ruby export not found: ").
  EntryPointBinder(Platform& platform, LibraryHandle library, std::string missing_prefix)
      : platform_(platform), library_(library), missing_prefix_(std::move(missing_prefix)) {}

  template <typename Signature>
  void Required(EntryPoint<Signature>& entry, const char* name) const {
    Optional(entry, name);
    if (!entry.Bound()) throw LauncherFailure(missing_prefix_ + name);
  }

  template <typename Signature>
  void Optional(EntryPoint<Signature>& entry, const char* name) const {
    entry.Bind(platform_.FindSymbol(library_, name));
  }

 private:
  Platform& platform_;
  LibraryHandle library_;
  std::string missing_prefix_;
};

}  // namespace quorvane::launcher
