/*
 * A thread-safe in-memory catalogue maps URI text to one parsed record of any kind, plus an
 * optional answer script per URI, and FakeMetadata answers the metadata service's lookups from it.
 * Each lookup first logs its URI and counts itself. It then fetches the item and its script
 * together under the catalogue lock, waits or fails as the script says, and finally returns the
 * record. Playlist listings use a plain text form that list_body writes and list_item_uris reads
 * back.
 */
#include "engine/testkit/fake_metadata.h"

#include <stdexcept>

#include "base/asio_coroutine_warnings.h"
#include "engine/testkit/fake_session.h"

namespace qs::testkit {

namespace {

// This first line marks a body that list_body made, and list_item_uris refuses any body that lacks
// it.
constexpr std::string_view kListHeader = "fake-list\n";
// This line stands for a listing entry that has no URI, and it reads back as nullopt.
constexpr std::string_view kNoUri = "-";

}  // namespace

void FakeCatalogue::add_track(const std::string& uri, Track track) {
  quorvane::MutexLock lock(mutex_);
  // Adding the same URI again replaces the earlier item, even when the new item is of another
  // kind.
  items_.insert_or_assign(uri, Item(std::move(track)));
}
void FakeCatalogue::add_episode(const std::string& uri, Episode episode) {
  quorvane::MutexLock lock(mutex_);
  items_.insert_or_assign(uri, Item(std::move(episode)));
}
void FakeCatalogue::add_album(const std::string& uri, Album album) {
  quorvane::MutexLock lock(mutex_);
  items_.insert_or_assign(uri, Item(std::move(album)));
}
void FakeCatalogue::add_show(const std::string& uri, Show show) {
  quorvane::MutexLock lock(mutex_);
  items_.insert_or_assign(uri, Item(std::move(show)));
}
void FakeCatalogue::add_artist(const std::string& uri, Artist artist) {
  quorvane::MutexLock lock(mutex_);
  items_.insert_or_assign(uri, Item(std::move(artist)));
}
void FakeCatalogue::add_playlist(const std::string& uri, Playlist playlist) {
  quorvane::MutexLock lock(mutex_);
  items_.insert_or_assign(uri, Item(std::move(playlist)));
}

void FakeCatalogue::script(const std::string& uri, ItemScript script) {
  quorvane::MutexLock lock(mutex_);
  // Replaces any earlier script for this URI. A URI with its own script ignores script_all,
  // whichever of the two was set first.
  scripts_[uri] = script;
}

void FakeCatalogue::script_all(ItemScript script) {
  quorvane::MutexLock lock(mutex_);
  default_script_ = script;
}

// Writes one line per item, so {"u", nullopt} gives the header followed by "u\n-\n".
std::string FakeCatalogue::list_body(const std::vector<std::optional<std::string>>& items) {
  std::string body(kListHeader);
  for (const auto& item : items) {
    body += item ? *item : std::string(kNoUri);
    body += '\n';
  }
  return body;
}

std::pair<std::optional<FakeCatalogue::Item>, ItemScript> FakeCatalogue::find(const std::string& uri) const {
  quorvane::MutexLock lock(mutex_);
  const auto script = scripts_.find(uri);
  // The script is chosen apart from the item, so a URI that is not in the catalogue can still be
  // delayed, made to hang or made to fail with its own kind before the NotFound.
  const ItemScript how = script != scripts_.end() ? script->second : default_script_;
  const auto item = items_.find(uri);
  if (item == items_.end()) return {std::nullopt, how};
  // The item is copied out, so the caller works on its copy after the lock is released.
  return {item->second, how};
}

std::vector<std::string> FakeMetadata::asked() const {
  quorvane::MutexLock lock(mutex_);
  return asked_;
}

template <typename Record>
asio::awaitable<Result<Record>> FakeMetadata::look_up(SpotifyUri uri) {
  // The URI is recorded and counted before any waiting, so asked() and lookups() already include
  // lookups that are still pending or hanging.
  const std::string text = uri.to_uri();
  {
    quorvane::MutexLock lock(mutex_);
    asked_.push_back(text);
  }
  ++lookups_;
  // The lookup stays counted as in flight for as long as `entry` lives, which is until the
  // coroutine ends, through every wait below.
  const InFlight::Entry entry(in_flight_);

  auto [item, how] = catalogue_->find(text);
  // Both wait loops share one deadline, so together they wait at most kInFlightWaitLimit before
  // the script's delay begins.
  const auto give_up = std::chrono::steady_clock::now() + kInFlightWaitLimit;
  // Polls every millisecond until enough lookups have been in flight at the same time. A caller
  // that never reaches in_flight_first still gets its answer once the deadline passes.
  while (in_flight_.most() < how.in_flight_first && std::chrono::steady_clock::now() < give_up) {
    co_await fake_wait(std::chrono::milliseconds(1), false);
  }
  // once is checked again on each poll. If it still returns false at the deadline, the lookup goes
  // on anyway.
  while (how.once && !how.once() && std::chrono::steady_clock::now() < give_up) {
    co_await fake_wait(std::chrono::milliseconds(1), false);
  }
  co_await fake_wait(how.delay, how.hang);
  // The checks run in a fixed order: fault, then the scripted error, then a missing item, then a
  // wrong kind. So a scripted error wins over the item being absent.
  if (how.fault) throw std::runtime_error("fake metadata: fault");
  if (how.error) co_return fail(Error(*how.error, "fake metadata"));
  if (!item) co_return fail(Error(ErrorKind::kNotFound, "fake metadata: unknown item"));
  // get_if succeeds only when the stored variant holds exactly this Record type. For example, an
  // album asked for as a track falls through to NotFound.
  if (Record* record = std::get_if<Record>(&*item)) co_return std::move(*record);
  co_return fail(Error(ErrorKind::kNotFound, "fake metadata: another kind of item"));
}

// The session is ignored, and each typed lookup just forwards to look_up.
asio::awaitable<Result<Track>> FakeMetadata::track(std::shared_ptr<ServiceSession>, SpotifyUri uri) {
  return look_up<Track>(std::move(uri));
}
asio::awaitable<Result<Episode>> FakeMetadata::episode(std::shared_ptr<ServiceSession>,
                                                               SpotifyUri uri) {
  return look_up<Episode>(std::move(uri));
}
asio::awaitable<Result<Album>> FakeMetadata::album(std::shared_ptr<ServiceSession>, SpotifyUri uri) {
  return look_up<Album>(std::move(uri));
}
asio::awaitable<Result<Show>> FakeMetadata::show(std::shared_ptr<ServiceSession>, SpotifyUri uri) {
  return look_up<Show>(std::move(uri));
}
asio::awaitable<Result<Artist>> FakeMetadata::artist(std::shared_ptr<ServiceSession>,
                                                             SpotifyUri uri) {
  return look_up<Artist>(std::move(uri));
}
asio::awaitable<Result<Playlist>> FakeMetadata::playlist(std::shared_ptr<ServiceSession>,
                                                                 SpotifyUri uri) {
  return look_up<Playlist>(std::move(uri));
}

Result<std::vector<std::optional<std::string>>> FakeMetadata::list_item_uris(std::string_view body) {
  if (body.substr(0, kListHeader.size()) != kListHeader) {
    return fail(Error(ErrorKind::kFailedPrecondition, "fake metadata: not a listing"));
  }
  body.remove_prefix(kListHeader.size());
  std::vector<std::optional<std::string>> items;
  // Reading the header followed by "u\n-\n" yields {"u", nullopt}. The final newline empties the
  // body, so it adds no extra item.
  while (!body.empty()) {
    const size_t end = body.find('\n');
    const std::string_view line = body.substr(0, end);
    // Only the exact "-" line becomes nullopt. An empty line becomes an empty-string item.
    if (line == kNoUri) {
      items.emplace_back(std::nullopt);
    } else {
      items.emplace_back(std::string(line));
    }
    // A last line without a newline is still read, and then the loop stops.
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  return items;
}

}  // namespace qs::testkit
