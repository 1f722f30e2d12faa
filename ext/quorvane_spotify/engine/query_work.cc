/*
 * Binds the QueryWork interface to the engine's query functions. Each override turns its QueryCall
 * into a QueryContext and forwards its other arguments unchanged to one query function, returning
 * that function's awaitable as is. The context object is held by reference, so the EngineContext
 * must outlive whatever make_query_work returns. Only the typed search also takes a PartnerApi,
 * built from the partner HTTP client and base URL.
 */
#include "engine/query_work.h"

#include <utility>

#include "engine/engine_context.h"
#include "engine/queries/item_lookups.h"
#include "engine/queries/library_queries.h"
#include "engine/queries/page_queries.h"
#include "engine/queries/typed_search.h"

namespace qs {

namespace {

class EngineQueryWork final : public QueryWork {
 public:
  explicit EngineQueryWork(EngineContext& context) : context_(context) {}

  QueryResult<std::vector<TrackRecord>> search(QueryCall call, std::string query, std::uint64_t limit) override {
    return search_by_context(query_context(std::move(call)), std::move(query), limit);
  }
  QueryResult<std::vector<TrackRecord>> library(QueryCall call, std::uint64_t limit) override {
    return liked_songs(query_context(std::move(call)), limit);
  }
  QueryResult<std::vector<NamedRecord>> playlists(QueryCall call, std::uint64_t limit) override {
    return list_playlists(query_context(std::move(call)), limit);
  }
  QueryResult<std::vector<TrackRecord>> playlist_tracks(QueryCall call, std::string uri,
                                                        std::uint64_t limit) override {
    return playlist_track_rows(query_context(std::move(call)), std::move(uri), limit);
  }
  QueryResult<std::vector<TrackRecord>> track_radio(QueryCall call, std::string uri,
                                                    std::uint64_t limit) override {
    // Qualified with qs:: because the unqualified name, inside this class, would find this member
    // rather than the free query function.
    return qs::track_radio(query_context(std::move(call)), std::move(uri), limit);
  }
  QueryResult<std::vector<SearchRowRecord>> search_typed(QueryCall call, std::string query,
                                                         std::uint64_t limit) override {
    // Built for each call from the services bundle and moved into the search.
    PartnerApi api{context_.services.partner_http, context_.services.partner_base_url};
    return typed_search(query_context(std::move(call)), std::move(api), std::move(query), limit);
  }
  QueryResult<CollectionRecord> show(QueryCall call, std::string uri, std::uint64_t limit) override {
    return show_query(query_context(std::move(call)), std::move(uri), limit);
  }
  QueryResult<ArtistRecord> artist(QueryCall call, std::string uri, std::uint64_t limit) override {
    return artist_query(query_context(std::move(call)), std::move(uri), limit);
  }
  QueryResult<CollectionRecord> album(QueryCall call, std::string uri, std::uint64_t limit) override {
    return album_query(query_context(std::move(call)), std::move(uri), limit);
  }

  // A latch of its own that nobody reads: a network problem of this detached
  // lookup never fails the command that happens to run meanwhile.
  void fill_now_playing(std::shared_ptr<ServiceSession> session, std::string uri) override {
    QueryCall call{std::move(session), std::make_shared<NetworkLatch>()};
    // The engine state goes along so the started fill can write the now-playing record; nothing
    // here awaits the fill.
    start_now_playing_fill(query_context(std::move(call)), context_.state, std::move(uri));
  }

 private:
  // Moves the session and latch out of the call, so a QueryCall yields one context only. Metadata,
  // request limit and workers are read from the engine context each time.
  QueryContext query_context(QueryCall call) const {
    return QueryContext{std::move(call.session), std::move(call.latch), context_.services.metadata,
                        context_.timings.request_limit, context_.runtime.workers};
  }

  EngineContext& context_;
};

}  // namespace

std::unique_ptr<QueryWork> make_query_work(EngineContext& context) {
  return std::make_unique<EngineQueryWork>(context);
}

}  // namespace qs
