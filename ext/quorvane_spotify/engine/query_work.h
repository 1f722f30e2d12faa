// The bodies of the query commands and the now-playing fill. Each query gets
// the session and its command's latch and completes with rows or a record,
// or with nothing: the dispatcher then retries once after reconnecting when
// the latch is set, else the export answers its empty value.
//
// Threading: the queries run inside the command in progress, on the engine's
// runtime; the tasks they start run on its workers.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/json_shapes.h"
#include "engine/network_latch.h"
#include "engine/services.h"

namespace qs {

struct EngineContext;

// The session a query works with and the latch of its command.
struct QueryCall {
  std::shared_ptr<ServiceSession> session;
  std::shared_ptr<NetworkLatch> latch;
};

template <typename T>
using QueryResult = asio::awaitable<std::optional<T>>;

class QueryWork {
 public:
  virtual ~QueryWork() = default;
  virtual QueryResult<std::vector<TrackRecord>> search(QueryCall call, std::string query,
                                                       std::uint64_t limit) = 0;
  virtual QueryResult<std::vector<TrackRecord>> library(QueryCall call, std::uint64_t limit) = 0;
  virtual QueryResult<std::vector<NamedRecord>> playlists(QueryCall call, std::uint64_t limit) = 0;
  virtual QueryResult<std::vector<TrackRecord>> playlist_tracks(QueryCall call, std::string uri,
                                                                std::uint64_t limit) = 0;
  virtual QueryResult<std::vector<TrackRecord>> track_radio(QueryCall call, std::string uri,
                                                            std::uint64_t limit) = 0;
  virtual QueryResult<std::vector<SearchRowRecord>> search_typed(QueryCall call, std::string query,
                                                                 std::uint64_t limit) = 0;
  virtual QueryResult<CollectionRecord> show(QueryCall call, std::string uri, std::uint64_t limit) = 0;
  virtual QueryResult<ArtistRecord> artist(QueryCall call, std::string uri, std::uint64_t limit) = 0;
  virtual QueryResult<CollectionRecord> album(QueryCall call, std::string uri, std::uint64_t limit) = 0;

  // Starts the detached lookup that fills title, artist, album and duration
  // of the now-playing record while its uri is still `uri`; returns at once.
  virtual void fill_now_playing(std::shared_ptr<ServiceSession> session, std::string uri) = 0;
};

// The library's implementation.
std::unique_ptr<QueryWork> make_query_work(EngineContext& context);

}  // namespace qs
