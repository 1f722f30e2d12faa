/*
 * Handles each engine command on the runtime. Queries go through run_query, which checks the
 * session, runs the query with a fresh network latch, and retries once after a reconnect when the
 * latch shows a network problem on an older connection. Login and logout update the session and
 * the engine state. Every list reply falls back to an empty list, and other replies send the
 * optional as it is.
 */
#include "engine/dispatcher.h"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/asio_coroutine_warnings.h"
#include "base/overloaded.h"
#include "engine/base/log.h"

namespace qs {

namespace {

// A list query without a result answers the empty list.
template <typename T>
std::vector<T> empty_if_none(std::optional<std::vector<T>> rows) {
  // Moves the rows out when present. A failed query is indistinguishable from an empty result for
  // the host.
  return rows ? std::move(*rows) : std::vector<T>{};
}

}  // namespace

template <typename T, typename Query>
asio::awaitable<std::optional<T>> Dispatcher::run_query(std::string_view label, SessionSlot& slot,
                                                        Query query) {
  // A new latch for each query. Both attempts share it, so the retry starts from a cleared latch.
  SessionLifecycle& session = *context_.work.session;
  const auto latch = std::make_shared<NetworkLatch>();

  // ensure_session may itself reconnect, and then reports kReestablished.
  const SessionCheck check = co_await session.ensure_session(ResumeMode::current(), slot);
  if (!check) {
    log_line(fmt::format("[spotify] {}: {}", label, check.error().error().text()));
    co_return std::nullopt;
  }
  const bool fresh = *check == SessionReadiness::kReestablished;
  // A successful check can still leave no session in the slot, and then no query runs.
  if (!slot.session) co_return std::nullopt;

  // QueryCall is a braced aggregate: made apart from the co_await
  // (base/co_await_operands.h).
  auto first_attempt = query(QueryCall{slot.session, latch});
  std::optional<T> result = co_await std::move(first_attempt);
  if (result) co_return result;
  // Without a network problem there is nothing a reconnect could change, so no retry is made.
  if (!latch->is_set()) co_return std::nullopt;
  // The connection was just made, so reconnecting again would gain nothing.
  if (fresh) {
    log_line(fmt::format("[spotify] {}: fails even with a fresh connection", label));
    co_return std::nullopt;
  }

  log_line(
      fmt::format("[spotify] {}: network problem \xE2\x80\x94 reconnecting and trying once more", label));
  // Cleared first, so only a problem in the retry can set it again.
  latch->clear();
  const ConnectOutcome reconnected = co_await session.connect_session(ResumeMode::current(), slot, false);
  if (!reconnected) {
    log_line(fmt::format("[spotify] {}: re-establishing failed: {}", label, reconnected.error().error().text()));
    co_return std::nullopt;
  }
  if (!slot.session) co_return std::nullopt;
  auto retry = query(QueryCall{slot.session, latch});
  result = co_await std::move(retry);
  // The second attempt's result stands, even when it also fails; there is no further retry.
  co_return result;
}

asio::awaitable<void> Dispatcher::login(SessionSlot& slot) {
  EngineState& state = context_.state;
  // Nothing is done when the session is already usable and the state already reads ok.
  if (context_.work.playback->session_usable(slot) && state.login_state().kind == LoginState::Kind::kOk)
    co_return;
  // Set before the connect, so the host sees loggingin while it runs.
  state.set_login_state(LoginState{LoginState::Kind::kLoggingIn, {}});
  const ConnectOutcome outcome =
      co_await context_.work.session->connect_session(ResumeMode::current(), slot, true);
  // On success this method leaves the login state as connect_session left it.
  if (outcome) co_return;
  // A missing Premium is logged only; the login state is not changed to failed here.
  if (kNoPremium.matches(outcome.error())) {
    log_line("[spotify] account without Premium \xE2\x80\x94 no playback.");
    co_return;
  }
  std::string reason = outcome.error().error().text();
  log_line(fmt::format("[spotify] login failed: {}", reason));
  // The reason goes into the state; per LoginState it reaches only the log, never the host.
  state.set_login_state(LoginState{LoginState::Kind::kFailed, std::move(reason)});
}

void Dispatcher::logout(SessionSlot& slot) {
  // The session is dropped before the state is reset, so nothing runs on the old session once the
  // state reads logged out.
  context_.work.session->drop_session(slot);
  // The feed's flags stay: the host's stream handle drains what is queued.
  context_.state.set_current_stream(nullptr);
  // An empty record puts the now-playing state back to "" (nothing opened).
  context_.state.set_now_playing(NowPlayingRecord{});
  // A default LoginState is kLoggedOut with no reason.
  context_.state.set_login_state(LoginState{});
  context_.work.session->clear_stored_credentials();
}

asio::awaitable<void> Dispatcher::handle_command(EngineCommand command, SessionSlot& slot) {
  // An abandoned command does no work and sends no reply; its reply slot goes with the command.
  if (reply_abandoned(command)) co_return;
  QueryWork& queries = *context_.work.queries;
  PlaybackWork& playback = *context_.work.playback;
  // Each kind's work, then its reply; the reply slot goes with the command.
  co_await std::visit(
      Overloaded{
          [&](LoginCommand&) { return login(slot); },
          [&](LogoutCommand&) -> asio::awaitable<void> {
            logout(slot);
            co_return;
          },
          [&](SearchCommand& c) -> asio::awaitable<void> {
            auto rows = co_await run_query<std::vector<TrackRecord>>("Search", slot, [&](QueryCall call) {
              return queries.search(std::move(call), c.query, c.limit);
            });
            c.reply.send(empty_if_none(std::move(rows)));
          },
          [&](LibraryCommand& c) -> asio::awaitable<void> {
            auto rows = co_await run_query<std::vector<TrackRecord>>(
                "Library", slot, [&](QueryCall call) { return queries.library(std::move(call), c.limit); });
            c.reply.send(empty_if_none(std::move(rows)));
          },
          [&](PlaylistsCommand& c) -> asio::awaitable<void> {
            auto rows = co_await run_query<std::vector<NamedRecord>>("Playlists", slot, [&](QueryCall call) {
              return queries.playlists(std::move(call), c.limit);
            });
            c.reply.send(empty_if_none(std::move(rows)));
          },
          [&](PlaylistTracksCommand& c) -> asio::awaitable<void> {
            auto rows = co_await run_query<std::vector<TrackRecord>>(
                "Playlist tracks", slot,
                [&](QueryCall call) { return queries.playlist_tracks(std::move(call), c.uri, c.limit); });
            c.reply.send(empty_if_none(std::move(rows)));
          },
          [&](TrackRadioCommand& c) -> asio::awaitable<void> {
            auto rows = co_await run_query<std::vector<TrackRecord>>("Song radio", slot, [&](QueryCall call) {
              return queries.track_radio(std::move(call), c.uri, c.limit);
            });
            c.reply.send(empty_if_none(std::move(rows)));
          },
          [&](SearchTypedCommand& c) -> asio::awaitable<void> {
            auto rows = co_await run_query<std::vector<SearchRowRecord>>("Search", slot, [&](QueryCall call) {
              return queries.search_typed(std::move(call), c.query, c.limit);
            });
            c.reply.send(empty_if_none(std::move(rows)));
          },
          [&](ShowCommand& c) -> asio::awaitable<void> {
            auto record = co_await run_query<CollectionRecord>(
                "Audiobook/podcast", slot,
                [&](QueryCall call) { return queries.show(std::move(call), c.uri, c.limit); });
            c.reply.send(std::move(record));
          },
          [&](ArtistCommand& c) -> asio::awaitable<void> {
            auto record = co_await run_query<ArtistRecord>("Artist", slot, [&](QueryCall call) {
              return queries.artist(std::move(call), c.uri, c.limit);
            });
            c.reply.send(std::move(record));
          },
          [&](AlbumCommand& c) -> asio::awaitable<void> {
            auto record = co_await run_query<CollectionRecord>("Album", slot, [&](QueryCall call) {
              return queries.album(std::move(call), c.uri, c.limit);
            });
            c.reply.send(std::move(record));
          },
          [&](OpenCommand& c) -> asio::awaitable<void> {
            // open_stream can check this scope to stop early once the export stops waiting for the
            // feed.
            CommandScope scope([&c] { return c.reply.abandoned(); });
            auto opening = playback.open_stream(std::move(c.uri), c.start_ms, slot, scope);
            auto feed = co_await std::move(opening);
            // The feed is sent as open_stream produced it; there is no empty-list fallback here.
            c.reply.send(std::move(feed));
          },
          [&](ControlCommand& c) -> asio::awaitable<void> {
            // The default scope never reports itself abandoned, so the control runs to its end.
            CommandScope scope;
            auto controlling = playback.control(c.action, c.argument, slot, scope);
            co_await std::move(controlling);
            // A seek taken holds the reads on its own until the player confirms it.
            c.reads.release();
          },
      },
      command);
}

}  // namespace qs
