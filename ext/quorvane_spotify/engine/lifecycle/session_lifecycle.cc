/*
 * Keeps the engine's session and player pair: ensure_session decides whether the current pair is
 * still usable and otherwise reconnects, and connect_session performs one attempt and swaps its
 * result in. attempt prepares the cache, takes stored credentials or a browser login, creates a
 * session and connects it under the time limit. When stored credentials are refused it falls back
 * to the browser once, then checks that the account may stream; the slot is touched only after all
 * of this succeeds. The old pair serves until then, its player is released on a thread of its own,
 * and what it played resumes on the same PCM feed. KnownFailure marks the failures that set the
 * login state, carried as a NamedFailure cause.
 */
#include "engine/session_lifecycle.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/asio_coroutine_warnings.h"
#include "base/session_config.h"
#include "engine/base/library_state.h"
#include "engine/base/log.h"
#include "engine/base/state_words.h"
#include "engine/engine_context.h"
#include "engine/lifecycle/browser_login.h"
#include "engine/lifecycle/stored_credentials.h"
#include "engine/timed_request.h"

namespace qs {

namespace {

// What a replaced session resumes.
struct ResumePoint {
  // The track to reload, parsed as a Spotify URI when the resume is applied.
  std::string uri;
  std::shared_ptr<PcmFeed> feed;  // the host goes on reading this stream
  // Where the new player starts, in milliseconds.
  std::uint32_t position_ms = 0;
  // Whether the new player plays or loads paused.
  bool play = false;
};

// A new session, or why there is none.
using Attempt = Result<std::shared_ptr<ServiceSession>>;

// How one connection ended: kRefused for a permission-denied error, kNoAnswer when the time limit
// ran out, kFailed for any other error.
enum class Connection : std::uint8_t { kConnected, kRefused, kFailed, kNoAnswer };

// A named failure's cause: its identity beside the text that the log and the
// login state show.
class NamedFailure final : public ErrorCause {
 public:
  // Only the identity decides matches; the text is what failure messages show.
  NamedFailure(KnownFailure::Identity identity, std::string text) : identity_(identity), text_(std::move(text)) {}
  KnownFailure::Identity identity() const { return identity_; }
  std::string text() const override { return text_; }
  std::string diagnostic() const override { return debug_quote(text_); }

 private:
  KnownFailure::Identity identity_;
  std::string text_;
};

// The connection holds its session while it runs, so that an abandoned one
// never outlives what it works on.
asio::awaitable<Result<void>> connect_holding(std::shared_ptr<ServiceSession> session, Credentials credentials) {
  auto connecting = session->connect(std::move(credentials));
  co_return co_await std::move(connecting);
}

void shut_down(ServiceSession& session) {
  // A session that has already ended is not shut down again.
  if (!session.is_invalid()) session.shutdown();
}

class Lifecycle final : public SessionLifecycle {
 public:
  // Parts left empty fall back to the process-wide stored credentials and browser login; both are
  // held by reference, so they must outlive the lifecycle.
  Lifecycle(EngineContext& context, SessionLifecycleParts parts)
      : context_(context),
        credentials_(parts.credentials ? *parts.credentials : stored_credentials()),
        browser_(parts.browser ? *parts.browser : browser_login()),
        start_thread_(std::move(parts.start_thread)) {}

  asio::awaitable<SessionCheck> ensure_session(ResumeMode mode, SessionSlot& slot) override {
    if (slot.session) {
      const bool ended = slot.session->is_invalid();
      const std::uint64_t silence_ms = slot.session->ms_since_last_ping();
      // Usable only with a player, a session still valid and a silence strictly below the limit: a
      // silence equal to the limit already reconnects.
      if (slot.player && !ended && silence_ms < context_.timings.silence_limit_ms) {
        co_return SessionReadiness::kUsable;
      }
      if (ended) {
        log_line("[spotify] session ended by brackmoor \xE2\x80\x94 reconnecting\xE2\x80\xA6");
      } else {
        // The silence is logged in whole seconds, so 2500 ms reads as 2 s.
        log_line(fmt::format(
            "[spotify] no sign of life from the access point for {} s \xE2\x80\x94 reconnecting\xE2\x80\xA6",
            silence_ms / 1000));
      }
    }
    // With nothing stored there is no attempt and the old pair stays; a reconnection here never
    // opens the browser.
    if (!credentials_.has()) co_return fail(kNothingStored.error());
    auto connecting = connect_session(mode, slot, false);
    QS_CO_TRY_VOID(co_await std::move(connecting));
    co_return SessionReadiness::kReestablished;
  }

  asio::awaitable<ConnectOutcome> connect_session(ResumeMode mode, SessionSlot& slot,
                                                  bool browser_allowed) override {
    auto attempting = attempt(browser_allowed);
    Attempt session = co_await std::move(attempting);
    EngineState& state = context_.state;
    if (session) {
      // Until now the old pair kept serving.
      std::optional<ResumePoint> point = capture_resume(mode);
      // Of the failures below, only kNoPremium drops the old pair; every other failure leaves it
      // serving.
      drop_session(slot);
      context_.work.playback->start_player(std::move(*session), slot);
      state.set_login_state(LoginState{LoginState::Kind::kOk, {}});
      log_line("[spotify] connected");
      if (point) apply_resume(std::move(*point), slot);
      co_return ConnectOutcome{};
    }
    const Error& failure = session.error();
    // A rejected stored login shows its text as the failed state, no premium drops the pair, and
    // not logged in resets the state to its default; any other failure leaves the login state as
    // it was.
    if (kRejected.matches(failure)) {
      state.set_login_state(LoginState{LoginState::Kind::kFailed, std::string(kRejected.text)});
    } else if (kNoPremium.matches(failure)) {
      drop_session(slot);
      state.set_login_state(LoginState{LoginState::Kind::kNoPremium, {}});
    } else if (kNotLoggedIn.matches(failure)) {
      state.set_login_state(LoginState{});
    }
    co_return fail(std::move(session).error());
  }

  void drop_session(SessionSlot& slot) override {
    // The sink is let go before the player stops; both members are moved out, so the slot ends
    // empty.
    context_.work.playback->release_sink_target();
    if (slot.player) {
      std::unique_ptr<PlayerHandle> player = std::move(slot.player);
      player->stop();
      release_elsewhere(std::move(player));
    }
    if (slot.session) {
      const std::shared_ptr<ServiceSession> session = std::move(slot.session);
      shut_down(*session);
    }
  }

  void clear_stored_credentials() override { credentials_.clear(); }
  bool has_stored_credentials() const override { return credentials_.has(); }

 private:
  // Connection, login and account check; the slot is not touched.
  asio::awaitable<Attempt> attempt(bool browser_allowed) {
    // A failure to create the directory is ignored here: Cache::create then reports it, and the
    // attempt ends as kUnavailable before any session exists.
    const std::filesystem::path directory = cache_directory();
    std::error_code ignored;
    std::filesystem::create_directories(directory, ignored);
    Result<Cache> cache = Cache::create(std::nullopt, directory, std::nullopt, std::nullopt);
    if (!cache) co_return fail(Error(ErrorKind::kUnavailable, "Cache: " + cache.error().text()));

    // Stored credentials come first; without them only a browser login may supply credentials, and
    // its failure is the attempt's failure.
    std::optional<Credentials> credentials = credentials_.load();
    if (!credentials) {
      if (!browser_allowed) co_return fail(kNotLoggedIn.error());
      auto logging_in = browser_.run(context_);
      QS_CO_TRY_ASSIGN(credentials, co_await std::move(logging_in));
    }

    SessionConfig config = SessionConfig::default_config();
    config.client_id = kDesktopClientId;
    SessionService& sessions = *context_.services.session;
    const std::shared_ptr<ServiceSession> session =
        sessions.create_session(std::move(config), std::make_shared<Cache>(std::move(*cache)), context_.runtime);
    (void)sessions.take_unsupported_account();

    auto connecting = connect(session, std::move(*credentials));
    auto [connection, error] = co_await std::move(connecting);
    switch (connection) {
      case Connection::kConnected:
        break;
      case Connection::kNoAnswer:
        // kConnectLimitSeconds is a fixed number for the text, separate from the timings'
        // connect_limit that bounds the wait.
        co_return fail(Error(ErrorKind::kDeadlineExceeded,
                             fmt::format("Connection: no answer after {} s", kConnectLimitSeconds)));
      case Connection::kFailed:
        co_return fail(Error(ErrorKind::kUnavailable, "Connection: " + error));
      case Connection::kRefused: {
        // Without the browser a refusal is a rejected stored login; with it, the browser's
        // credentials get one more connection on the same session.
        if (!browser_allowed) {
          log_line(fmt::format("[spotify] stored login rejected: {}", error));
          co_return fail(kRejected.error());
        }
        log_line(fmt::format("[spotify] connecting with stored credentials failed: {}. OAuth\xE2\x80\xA6", error));
        auto logging_in = browser_.run(context_);
        QS_CO_TRY_ASSIGN(Credentials login, co_await std::move(logging_in));
        auto reconnecting = connect(session, std::move(login));
        auto [second, second_error] = co_await std::move(reconnecting);
        if (second == Connection::kNoAnswer) {
          co_return fail(Error(ErrorKind::kDeadlineExceeded, "Connection: timed out"));
        }
        // The browser's credentials refused too: a failed connection, not a rejected stored login.
        if (second != Connection::kConnected) {
          co_return fail(Error(ErrorKind::kUnavailable, "Connection: " + second_error));
        }
        break;
      }
    }

    // An account that may not stream loses its stored credentials and its new session.
    auto checking = may_stream(*session);
    if (!co_await std::move(checking)) {
      credentials_.clear();
      shut_down(*session);
      co_return fail(kNoPremium.error());
    }
    // The session's own credentials are stored, so a browser token is never kept as such.
    credentials_.remember(*session);
    co_return session;
  }

  // One connection under the time limit; an abandoned session is shut down,
  // so that a connection completing late does nothing.
  asio::awaitable<std::pair<Connection, std::string>> connect(const std::shared_ptr<ServiceSession>& session,
                                                              Credentials credentials) {
    auto connecting = run_with_time_limit(context_.timings.connect_limit,
                                          connect_holding(session, std::move(credentials)));
    std::optional<Result<void>> outcome = co_await std::move(connecting);
    // An empty outcome means the time limit ran out.
    if (!outcome) {
      shut_down(*session);
      co_return std::pair(Connection::kNoAnswer, std::string());
    }
    if (outcome->has_value()) co_return std::pair(Connection::kConnected, std::string());
    const Error& error = outcome->error();
    // Only kPermissionDenied counts as refused; the error's text travels along for the log and the
    // failure.
    const Connection kind = error.kind() == ErrorKind::kPermissionDenied ? Connection::kRefused : Connection::kFailed;
    co_return std::pair(kind, error.text());
  }

  // Whether the account may stream: the flag, else the "type" attribute once
  // it arrives; when it does not arrive in time, yes unless the flag is set.
  asio::awaitable<bool> may_stream(const ServiceSession& session) {
    const SessionService& sessions = *context_.services.session;
    const auto deadline = std::chrono::steady_clock::now() + context_.timings.account_check_limit;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Each round checks the flag before the type, so a raised flag wins even over premium; the
    // type must equal premium exactly, so Premium is refused.
    for (;;) {
      if (sessions.unsupported_account()) co_return false;
      if (const std::optional<std::string> type = session.user_attribute("type")) co_return *type == "premium";
      if (std::chrono::steady_clock::now() >= deadline) co_return true;
      timer.expires_after(context_.timings.account_check_poll);
      auto waiting = timer.async_wait(asio::use_awaitable);
      co_await std::move(waiting);
    }
  }

  std::optional<ResumePoint> capture_resume(ResumeMode mode) {
    // Nothing is resumed without a resume mode, a live feed (present, not stopped, not ended) or a
    // track URI.
    if (mode.kind == ResumeMode::Kind::kNone) return std::nullopt;
    EngineState& state = context_.state;
    std::shared_ptr<PcmFeed> feed = state.with_current_stream([](std::shared_ptr<PcmFeed>& current) {
      return current && !current->stop && !current->ended ? current : nullptr;
    });
    if (!feed) return std::nullopt;
    auto [uri, playing] = state.with_now_playing([](NowPlayingRecord& record) {
      return std::pair(record.uri, record.state);
    });
    if (uri.empty()) return std::nullopt;
    bool play = false;
    // Playing or loading resumes playing and paused resumes paused; any other state, such as
    // finished, resumes nothing.
    if (playing == kNowPlayingPlaying || playing == kNowPlayingLoading) {
      play = true;
    } else if (playing != kNowPlayingPaused) {
      return std::nullopt;
    }
    // kAt resumes at its given position, any other mode where the playback reports it.
    const std::uint32_t position = mode.kind == ResumeMode::Kind::kAt
                                       ? mode.position_ms
                                       : resume_position(state, *context_.work.playback);
    return ResumePoint{std::move(uri), std::move(feed), position, play};
  }

  void apply_resume(ResumePoint point, SessionSlot& slot) {
    // No player or an unparseable URI resumes nothing, without a log line.
    if (!slot.player) return;
    Result<SpotifyUri> track = SpotifyUri::from_uri(point.uri);
    if (!track) return;
    context_.work.playback->retarget_sink(point.feed);
    // Nothing from before the reconnection may be read after it, not even a
    // packet the old player was still pushing; the generation begins before
    // the position is held, so that no report of the old player confirms it.
    const std::uint64_t generation = context_.state.hold_for_new_generation(*point.feed);
    context_.state.set_held_position_ms(point.position_ms);
    context_.state.with_now_playing([&](NowPlayingRecord& record) { record.position_ms = point.position_ms; });
    // The position is logged in whole seconds, so 61500 ms reads as 61 s.
    log_line(fmt::format("[spotify] resuming {} at {} s", point.uri, point.position_ms / 1000));
    slot.player->load(std::move(*track), point.play, point.position_ms, generation);
  }

  // Releasing a player waits for its thread to end: a thread of its own does
  // it, so that the engine goes on; the current one when none can start.
  void release_elsewhere(std::unique_ptr<PlayerHandle> player) {
    // The player sits in a shared box, so the lambda can be copied into the thread starter and the
    // box can still be reset here if no thread starts.
    auto box = std::make_shared<std::unique_ptr<PlayerHandle>>(std::move(player));
    try {
      // Detached: nothing waits for the old player's release.
      start_thread_(platform::ThreadRole::kOldPlayer, [box] { box->reset(); }).detach();
    } catch (const std::system_error&) {
      // No thread could start, so the release blocks the current thread instead.
      box->reset();
    }
  }

  EngineContext& context_;
  StoredCredentials& credentials_;
  BrowserLogin& browser_;
  ThreadStarter start_thread_;
};

}  // namespace

Error KnownFailure::error() const {
  // Without an identity the error is a plain one, which no KnownFailure matches.
  if (identity == Identity::kNone) return Error(kind, std::string(text));
  return Error(kind, std::make_unique<NamedFailure>(identity, std::string(text)));
}

bool KnownFailure::matches(const Error& error) const {
  // Kind and text play no part: a plain error with the same kind and text never matches, and
  // neither does any error for a KnownFailure without an identity.
  const auto* named = dynamic_cast<const NamedFailure*>(&error.error());
  return identity != Identity::kNone && named != nullptr && named->identity() == identity;
}

std::unique_ptr<SessionLifecycle> make_session_lifecycle(EngineContext& context) {
  // Default parts, so the lifecycle uses the process-wide stored credentials and browser login.
  return make_session_lifecycle(context, SessionLifecycleParts{});
}

std::unique_ptr<SessionLifecycle> make_session_lifecycle(EngineContext& context, SessionLifecycleParts parts) {
  return std::make_unique<Lifecycle>(context, std::move(parts));
}

}  // namespace qs
