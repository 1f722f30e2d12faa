// Failures as the engine's tests compare them: the kind's name and the cause's
// text in one string, so that a mismatch shows both.
//
//   EXPECT_EQ(testkit::failure_text(outcome), testkit::failure_text(kRejected));
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/error.h"
#include "engine/session_lifecycle.h"

namespace qs::testkit {

// "<kind name>: <text>", such as "PermissionDenied: rejected".
inline std::string failure_text(ErrorKind kind, std::string_view text) {
  return fmt::format("{}: {}", error_kind_name(kind), text);
}

inline std::string failure_text(const KnownFailure& failure) { return failure_text(failure.kind, failure.text); }

// "" for none.
inline std::string failure_text(const std::optional<KnownFailure>& failure) {
  return failure ? failure_text(*failure) : std::string();
}

// "" for success.
template <typename T>
std::string failure_text(const Result<T>& result) {
  if (result) return {};
  return failure_text(result.error().kind(), result.error().error().text());
}

}  // namespace qs::testkit
