// The queries as the dispatcher runs them: a network problem met by a query
// leads to one reconnection and one rebuild of the whole answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/dispatcher.h"
#include "engine/testkit/catalogue_records.h"
#include "engine/testkit/query_fixture.h"
#include "engine/testkit/scripted_work.h"
#include "fake_http_server.h"

namespace qs {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::FakeHttpServer;
using quorvane::testing::ScriptedResponse;
using testkit::item_id;
using testkit::item_uri;
using testkit::hanging;
using testkit::ItemScript;
using Lines = std::vector<std::string>;

// Spliced into expected log lines by adjacent string-literal concatenation.
#define EM_DASH "\xE2\x80\x94"

// A dispatcher over the real queries, a live fake session (which every
// reconnection installs again) and a scripted session life.
struct Harness {
  // The work factory runs first, and the queries are then replaced by the real ones, so the
  // dispatcher runs real queries over scripted session work.
  Harness() {
    services.metadata = metadata;
    services.partner_http = std::make_shared<HttpClient>();
    services.partner_base_url = server.url("");
    timings.request_limit = 300ms;
    context.runtime = runtime.executors();
    context.work = testkit::scripted_work_factory(work)(context);
    context.work.queries = make_query_work(context);
    // Each reconnection calls this maker. It first runs on_reconnect, if one is set, so a test can
    // change the catalogue between the first attempt and the retry, and then hands back the same
    // fake session.
    work.session->set_session_maker([this] {
      if (on_reconnect) on_reconnect();
      return session;
    });
    slot.session = session;
  }

  template <typename T, typename Make>
  T ask(Make make) {
    // The command goes to the dispatcher on the runtime while the test thread waits for its reply.
    auto [reply, wait] = make_reply<T>();
    testkit::run_on(runtime, dispatcher.handle_command(make(std::move(reply)), slot));
    return wait.wait(std::chrono::steady_clock::now(), 10ms, 1s);
  }

  testkit::LogFile log;
  std::shared_ptr<testkit::FakeCatalogue> catalogue = std::make_shared<testkit::FakeCatalogue>();
  std::shared_ptr<testkit::FakeMetadata> metadata = std::make_shared<testkit::FakeMetadata>(catalogue);
  std::shared_ptr<testkit::FakeSession> session = std::make_shared<testkit::FakeSession>();
  std::function<void()> on_reconnect;
  FakeHttpServer server;
  EngineTimings timings;
  Services services;
  EngineState state;
  EngineContext context{state, services, timings, {}, {}};
  testkit::ScriptedWork work;
  SessionSlot slot;
  Dispatcher dispatcher{context};
  EngineRuntime runtime{start_system_thread};
};

// On the first attempt the album hangs, the latch is set and the artist page fails. The dispatcher
// then reconnects, and on_reconnect clears the hang. The rebuilt page succeeds, so the artist is
// asked for exactly twice.
TEST(QueryDispatch, AnAlbumNameWithoutAnswerRebuildsTheArtistPageOnce) {
  Harness h;
  const std::string artist = item_uri("artist", 1);
  const std::string album = item_uri("album", 1);
  testkit::ArtistSketch record;
  record.name = "Band";
  record.album_groups = {{item_id("album", 1)}};
  h.catalogue->add_artist(artist, testkit::artist_record(record));
  h.catalogue->add_album(album, testkit::album_record("First"));
  h.catalogue->script(album, hanging());
  h.on_reconnect = [&] { h.catalogue->script(album, ItemScript{}); };

  const auto page = h.ask<std::optional<ArtistRecord>>([&](auto reply) {
    return ArtistCommand{artist, 50, std::move(reply)};
  });

  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(named_rows_text(page->albums), named_rows_text({{album, "First"}}));
  EXPECT_EQ(h.log.lines(), (Lines{"[spotify] network problem: Album: no answer after 8 s",
                                  "[spotify] Artist: network problem " EM_DASH " reconnecting and trying once more"}));
  // A single reconnection: ensure, connect and drop each run once.
  EXPECT_EQ(h.work.session->calls(), (std::vector<std::string>{"ensure current", "connect current", "drop"}));
  std::vector<std::string> asked = h.metadata->asked();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), artist), 2);
}

// The server answers 401 first and then an answer with one artist. The 401 is logged and treated
// as an expired token, which leads to one reconnection and a second request.
TEST(QueryDispatch, AnExpiredTokenReconnectsAndSearchesOnceMore) {
  Harness h;
  ScriptedResponse expired;
  expired.status = 401;
  expired.reason = "Unauthorized";
  h.server.enqueue(expired);
  ScriptedResponse found;
  found.body = R"({"data":{"searchV2":{"artists":{"items":[{"data":{"uri":"spotify:artist:a","name":"A"}}]}}}})";
  h.server.enqueue(found);

  const auto rows = h.ask<std::vector<SearchRowRecord>>([](auto reply) {
    return SearchTypedCommand{"word", 20, std::move(reply)};
  });

  // An artist row has an empty sub and artist uri, and a duration of 0, because its data holds
  // only uri and name.
  EXPECT_EQ(search_rows_text(rows),
            R"([{"album_uri":"","artist_uri":"","duration":0,"kind":"artist","name":"A","sub":"","uri":"spotify:artist:a"}])");
  EXPECT_EQ(h.log.lines(), (Lines{"[spotify] search via pathfinder: HTTP 401 Unauthorized",
                                  "[spotify] network problem: pathfinder: token expired",
                                  "[spotify] Search: network problem " EM_DASH " reconnecting and trying once more"}));
  // Exactly two HTTP requests reach the server: the failed one and the retry.
  EXPECT_EQ(h.server.request_count(), 2u);
  EXPECT_EQ(h.session->calls(testkit::FakeSession::kContext), 0);
  EXPECT_EQ(h.work.session->calls(), (std::vector<std::string>{"ensure current", "connect current", "drop"}));
}

}  // namespace
}  // namespace qs
