// Until the queries are built, every query gives nothing and nothing fills
// the now-playing record.
#include "engine/engine_context.h"
#include "engine/query_work.h"
#include "session/base/asio_coroutine_warnings.h"

namespace qs {

namespace {

// Each query completes at once with an empty optional. It never reads the session, latch, uri or
// limit, so it never sets the latch either.
class QueryWorkStandIn final : public QueryWork {
 public:
  QueryResult<std::vector<TrackRecord>> search(QueryCall, std::string, std::uint64_t) override {
    co_return std::nullopt;
  }
  QueryResult<std::vector<TrackRecord>> library(QueryCall, std::uint64_t) override { co_return std::nullopt; }
  QueryResult<std::vector<NamedRecord>> playlists(QueryCall, std::uint64_t) override {
    co_return std::nullopt;
  }
  QueryResult<std::vector<TrackRecord>> playlist_tracks(QueryCall, std::string, std::uint64_t) override {
    co_return std::nullopt;
  }
  QueryResult<std::vector<TrackRecord>> track_radio(QueryCall, std::string, std::uint64_t) override {
    co_return std::nullopt;
  }
  QueryResult<std::vector<SearchRowRecord>> search_typed(QueryCall, std::string, std::uint64_t) override {
    co_return std::nullopt;
  }
  QueryResult<CollectionRecord> show(QueryCall, std::string, std::uint64_t) override {
    co_return std::nullopt;
  }
  QueryResult<ArtistRecord> artist(QueryCall, std::string, std::uint64_t) override { co_return std::nullopt; }
  QueryResult<CollectionRecord> album(QueryCall, std::string, std::uint64_t) override {
    co_return std::nullopt;
  }
  // Starts no lookup and returns at once, leaving the now-playing record as it is.
  void fill_now_playing(std::shared_ptr<ServiceSession>, std::string) override {}
};

}  // namespace

// The context is ignored, and the returned object keeps no reference to it.
std::unique_ptr<QueryWork> make_query_work(EngineContext&) { return std::make_unique<QueryWorkStandIn>(); }

}  // namespace qs
