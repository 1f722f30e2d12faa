// A catalogue of the service's items for tests, and the metadata service that
// answers from it. Each item may be scripted to answer late, fail with a kind
// or never answer; the service counts its lookups and the most in flight.
//
//   auto catalogue = std::make_shared<FakeCatalogue>();
//   catalogue->add_track("spotify:track:a", track);
//   catalogue->script("spotify:track:a", {.error = ErrorKind::kNotFound});
//   services.metadata = std::make_shared<FakeMetadata>(catalogue);
//
// A playlist listing body is the catalogue's own text form (`list_body`), not
// the service's message: `list_item_uris` reads only that form and refuses
// anything else as undecodable.
//
// Threading: every member may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/mutex.h"
#include "engine/services.h"
#include "engine/testkit/in_flight.h"

namespace qs::testkit {

// How one item answers: after `delay`, or never (`hang`), or with a failure;
// with `fault` the lookup throws instead (a task that ends abnormally). With
// `in_flight_first`, the answer waits until that many lookups have been in
// flight at once, and with `once`, until it holds (each at most
// kInFlightWaitLimit, so that a lower limit of the caller shows in
// most_in_flight() rather than as a hang).
struct ItemScript {
  std::optional<ErrorKind> error;
  std::chrono::milliseconds delay{0};
  bool hang = false;
  bool fault = false;
  int in_flight_first = 0;
  std::function<bool()> once;
};
inline constexpr std::chrono::seconds kInFlightWaitLimit{10};

class FakeCatalogue {
 public:
  void add_track(const std::string& uri, Track track);
  void add_episode(const std::string& uri, Episode episode);
  void add_album(const std::string& uri, Album album);
  void add_show(const std::string& uri, Show show);
  void add_artist(const std::string& uri, Artist artist);
  void add_playlist(const std::string& uri, Playlist playlist);
  // Applies to `uri` from now on; `script_all` to items without their own.
  void script(const std::string& uri, ItemScript script);
  void script_all(ItemScript script);

  // The body of a playlist listing holding these item URIs (none: an item
  // without one).
  static std::string list_body(const std::vector<std::optional<std::string>>& items);

  using Item = std::variant<Track, Episode, Album, Show, Artist,
                            Playlist>;
  // The item under `uri` (none when unknown) and how it answers.
  std::pair<std::optional<Item>, ItemScript> find(const std::string& uri) const;

 private:
  mutable quorvane::Mutex mutex_;
  std::map<std::string, Item> items_ QUORVANE_GUARDED_BY(mutex_);
  std::map<std::string, ItemScript> scripts_ QUORVANE_GUARDED_BY(mutex_);
  ItemScript default_script_ QUORVANE_GUARDED_BY(mutex_);
};

class FakeMetadata final : public MetadataService {
 public:
  explicit FakeMetadata(std::shared_ptr<FakeCatalogue> catalogue) : catalogue_(std::move(catalogue)) {}

  int lookups() const { return lookups_.load(); }
  int in_flight() const { return in_flight_.now(); }
  int most_in_flight() const { return in_flight_.most(); }
  // URI texts in the order they were asked for.
  std::vector<std::string> asked() const;

  asio::awaitable<Result<Track>> track(std::shared_ptr<ServiceSession> session,
                                               SpotifyUri uri) override;
  asio::awaitable<Result<Episode>> episode(std::shared_ptr<ServiceSession> session,
                                                   SpotifyUri uri) override;
  asio::awaitable<Result<Album>> album(std::shared_ptr<ServiceSession> session,
                                               SpotifyUri uri) override;
  asio::awaitable<Result<Show>> show(std::shared_ptr<ServiceSession> session,
                                             SpotifyUri uri) override;
  asio::awaitable<Result<Artist>> artist(std::shared_ptr<ServiceSession> session,
                                                 SpotifyUri uri) override;
  asio::awaitable<Result<Playlist>> playlist(std::shared_ptr<ServiceSession> session,
                                                     SpotifyUri uri) override;
  Result<std::vector<std::optional<std::string>>> list_item_uris(std::string_view body) override;

 private:
  // Unknown items and items of another type fail NotFound.
  template <typename Record>
  asio::awaitable<Result<Record>> look_up(SpotifyUri uri);

  std::shared_ptr<FakeCatalogue> catalogue_;
  std::atomic<int> lookups_{0};
  InFlight in_flight_;
  mutable quorvane::Mutex mutex_;
  std::vector<std::string> asked_ QUORVANE_GUARDED_BY(mutex_);
};

}  // namespace qs::testkit
