// A MetadataApi that answers what the test scripted and records every call.
//
// Answers are payload bytes or an Error (built afresh for each call), chosen
// by the call's target (the URI text, or the playlist id's base62 text) with
// a fallback for every other target; unscripted calls fail with NotFound.
// With a delay, each answer first waits on an asio timer of the caller's
// executor; cancelling the wait answers Cancelled.
//
// Threading: every member may be called from any thread.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/mutex.h"
#include "metadata/metadata_api.h"

namespace qs::testkit {

class FakeMetadataApi final : public MetadataApi {
 public:
  struct Answer {
    static Answer payload(std::string bytes) { return Answer{std::move(bytes)}; }
    static Answer failure(ErrorKind kind, std::string text) { return Answer{std::pair(kind, std::move(text))}; }
    std::variant<std::string, std::pair<ErrorKind, std::string>> content;
  };

  struct Call {
    std::optional<meta::ExtensionKind> kind;  // none: the playlist request
    std::string target;
    bool operator==(const Call&) const = default;
  };

  void set_answer(Answer answer);
  void set_answer(std::string target, Answer answer);
  void set_delay(std::chrono::milliseconds delay);

  std::vector<Call> calls() const;

  asio::awaitable<Result<std::string>> get_metadata(meta::ExtensionKind kind, const SpotifyUri& uri) override;
  asio::awaitable<Result<std::string>> get_playlist(const SpotifyId& id) override;

 private:
  asio::awaitable<Result<std::string>> answer(Call call);

  mutable quorvane::Mutex mutex_;
  std::optional<Answer> fallback_ QUORVANE_GUARDED_BY(mutex_);
  std::map<std::string, Answer, std::less<>> answers_ QUORVANE_GUARDED_BY(mutex_);
  std::chrono::milliseconds delay_ QUORVANE_GUARDED_BY(mutex_){0};
  std::vector<Call> calls_ QUORVANE_GUARDED_BY(mutex_);
};

}  // namespace qs::testkit
