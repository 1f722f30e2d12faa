// The exports' door to the library's engine: commands go on its queue, state
// is read under its locks. Only these calls start the engine.
#include "src/engine_calls.h"

#include <string>
#include <string_view>
#include <utility>

#include "base/fatal.h"
#include "engine/base/log.h"
#include "engine/engine.h"
#include "engine/engine_cell.h"
#include "engine/lifecycle/browser_login.h"
#include "engine/lifecycle/stored_credentials.h"
#include "playback/player/player_fatal.h"
#include "src/library_services.h"
#include "src/openssl_lifetime.h"

namespace qs {

namespace {

// The player's last line before it ends the process reaches the host's log.
void log_player_fatal(std::string_view line) noexcept { log_line(line); }

// The engine is built on the first call and the same one is returned afterwards. The cell is
// heap-allocated and never destroyed, so it survives static destruction at exit. The local static
// is initialised once even when several threads call at the same time.
Engine& engine() {
  // The set-up runs inside the factory, so exports that never reach engine() leave OpenSSL
  // handling and the fatal writer untouched.
  static EngineCell& cell = *new EngineCell([] {
    keep_openssl_past_exit();  // before anything here first uses OpenSSL
    // The writer is installed before the Engine exists, so a player fatal during construction
    // already reaches the host's log.
    set_player_fatal_writer(&log_player_fatal);
    return std::make_unique<Engine>(library_services(), EngineTimings{});
  });
  return cell.get();
}

// Every round trip goes through here. The lambda receives the reply slot and builds the command
// around it, and round_trip queues that command and waits for an answer of type T.
template <typename T, typename Command>
T ask(Command command) {
  return engine().round_trip<T>(std::move(command));
}

}  // namespace

std::vector<TrackRecord> request_track_rows(CommandKind kind, uint64_t limit, std::string text) {
  using Rows = std::vector<TrackRecord>;
  switch (kind) {
    case CommandKind::kSearch:
      return ask<Rows>([&](ReplySlot<Rows> reply) {
        return SearchCommand{std::move(text), limit, std::move(reply)};
      });
    case CommandKind::kLibrary:
      // Library takes no text, so the text argument is ignored for this kind.
      return ask<Rows>([&](ReplySlot<Rows> reply) { return LibraryCommand{limit, std::move(reply)}; });
    case CommandKind::kPlaylistTracks:
      return ask<Rows>([&](ReplySlot<Rows> reply) {
        return PlaylistTracksCommand{std::move(text), limit, std::move(reply)};
      });
    case CommandKind::kTrackRadio:
      return ask<Rows>([&](ReplySlot<Rows> reply) {
        return TrackRadioCommand{std::move(text), limit, std::move(reply)};
      });
    default:
      // Other kinds, such as kShow or kOpen, have request functions of their own. Here they reach
      // fatal instead of getting an answer.
      fatal("request_track_rows: not a track-row query");
  }
}

std::vector<SearchRowRecord> request_search_rows(uint64_t limit, std::string query) {
  using Rows = std::vector<SearchRowRecord>;
  return ask<Rows>([&](ReplySlot<Rows> reply) {
    return SearchTypedCommand{std::move(query), limit, std::move(reply)};
  });
}

std::vector<NamedRecord> request_named_rows(uint64_t limit) {
  using Rows = std::vector<NamedRecord>;
  return ask<Rows>([&](ReplySlot<Rows> reply) { return PlaylistsCommand{limit, std::move(reply)}; });
}

std::optional<CollectionRecord> request_collection(CommandKind kind, uint64_t limit, std::string uri) {
  using Answer = std::optional<CollectionRecord>;
  // Only kShow asks for a show; any other kind, not just kAlbum, asks for an album.
  if (kind == CommandKind::kShow) {
    return ask<Answer>([&](ReplySlot<Answer> reply) {
      return ShowCommand{std::move(uri), limit, std::move(reply)};
    });
  }
  return ask<Answer>([&](ReplySlot<Answer> reply) {
    return AlbumCommand{std::move(uri), limit, std::move(reply)};
  });
}

std::optional<ArtistRecord> request_artist(uint64_t limit, std::string uri) {
  using Answer = std::optional<ArtistRecord>;
  return ask<Answer>([&](ReplySlot<Answer> reply) {
    return ArtistCommand{std::move(uri), limit, std::move(reply)};
  });
}

std::shared_ptr<PcmFeed> request_open(std::string uri, uint32_t start_ms) {
  using Answer = std::shared_ptr<PcmFeed>;
  return ask<Answer>([&](ReplySlot<Answer> reply) {
    return OpenCommand{std::move(uri), start_ms, std::move(reply)};
  });
}

// Posts return without waiting, so a state read right afterwards may not yet reflect the command.
void post_login() { engine().post(LoginCommand{}); }

void post_logout() { engine().post(LogoutCommand{}); }

// kUnknown is posted like any other action; the engine decides what to do with it.
void post_control(ControlAction action, int64_t argument) { engine().post_control(action, argument); }

LoginState login_state() { return engine().state().login_state(); }

NowPlayingRecord now_playing_snapshot() { return engine().playback().now_playing_snapshot(); }

// This call and the credential and browser-login calls below never touch engine(), so they leave
// the engine unstarted.
bool has_stored_credentials() { return stored_credentials().has(); }

std::string stored_credentials_json() { return stored_credentials().json(); }

bool set_stored_credentials(std::string_view json) { return stored_credentials().set_from_json(json); }

void set_login_page(std::string html) { browser_login().set_page(std::move(html)); }

void cancel_login() { browser_login().cancel(); }

std::optional<std::string> take_login_url() { return browser_login().take_pending_url(); }

}  // namespace qs
