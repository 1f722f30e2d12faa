/*
 * Turns both entry points into a Call keyed by its target and passes it to one shared answer
 * routine. The setters and calls() take the same mutex as that routine. The routine copies the
 * chosen answer and the delay and records the call under the lock, then waits and answers outside
 * it.
 */
#include "testkit/fake_metadata_api.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/no_throw_awaitable.h"

namespace qs::testkit {

void FakeMetadataApi::set_answer(Answer answer) {
  quorvane::MutexLock lock(mutex_);
  fallback_ = std::move(answer);
}

void FakeMetadataApi::set_answer(std::string target, Answer answer) {
  quorvane::MutexLock lock(mutex_);
  answers_.insert_or_assign(std::move(target), std::move(answer));
}

void FakeMetadataApi::set_delay(std::chrono::milliseconds delay) {
  quorvane::MutexLock lock(mutex_);
  delay_ = delay;
}

std::vector<FakeMetadataApi::Call> FakeMetadataApi::calls() const {
  quorvane::MutexLock lock(mutex_);
  return calls_;
}

asio::awaitable<Result<std::string>> FakeMetadataApi::get_metadata(meta::ExtensionKind kind, const SpotifyUri& uri) {
  return answer(Call{kind, uri.to_uri()});
}

asio::awaitable<Result<std::string>> FakeMetadataApi::get_playlist(const SpotifyId& id) {
  return answer(Call{std::nullopt, id.to_base62()});
}

asio::awaitable<Result<std::string>> FakeMetadataApi::answer(Call call) {
  std::optional<Answer> answer;
  std::chrono::milliseconds delay{0};
  {
    quorvane::MutexLock lock(mutex_);
    // A target's own answer wins over the fallback. The answer is copied, so later set_answer
    // calls don't change a call already in flight.
    if (const auto found = answers_.find(call.target); found != answers_.end()) {
      answer = found->second;
    } else {
      answer = fallback_;
    }
    delay = delay_;
    calls_.push_back(std::move(call));
  }
  // The lock is already released here, so a delayed call doesn't block setters or other calls
  // while it waits.
  if (delay.count() > 0) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    const auto [waited] = co_await timer.async_wait(kNoThrowAwaitable);
    if (waited) co_return fail(Error(ErrorKind::kCancelled, "metadata answer cancelled"));
  }
  if (!answer) co_return fail(Error(ErrorKind::kNotFound, "no metadata answer scripted"));
  if (auto* payload = std::get_if<std::string>(&answer->content)) co_return std::move(*payload);
  auto& [kind, text] = std::get<std::pair<ErrorKind, std::string>>(answer->content);
  co_return fail(Error(kind, std::move(text)));
}

}  // namespace qs::testkit
