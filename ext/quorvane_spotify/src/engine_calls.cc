#include "src/engine_calls.h"

namespace qs {

namespace {

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

}  // namespace

std::vector<TrackRecord> request_track_rows(CommandKind, uint64_t, std::string) { return {}; }

std::vector<SearchRowRecord> request_search_rows(uint64_t, std::string) { return {}; }

std::vector<NamedRecord> request_named_rows(uint64_t) { return {}; }

std::optional<CollectionRecord> request_collection(CommandKind, uint64_t, std::string) {
  return std::nullopt;
}

std::optional<ArtistRecord> request_artist(uint64_t, std::string) { return std::nullopt; }

std::shared_ptr<PcmFeed> request_open(std::string, uint32_t) { return nullptr; }

void post_login() {}

void post_logout() {}

void post_control(std::string, int64_t) {}

LoginState login_state() { return LoginState{}; }

NowPlayingRecord now_playing_snapshot() { return NowPlayingRecord{}; }

bool has_stored_credentials() { return false; }

std::string stored_credentials_json() { return {}; }

// Nothing is stored yet, so a blank text (the removal) is always taken; any
// other text is refused until the credentials reader is linked in.
bool set_stored_credentials(std::string_view json) { return is_blank(json); }

void set_login_page(std::string) {}

void cancel_login() {}

std::optional<std::string> take_login_url() { return std::nullopt; }

}  // namespace qs
