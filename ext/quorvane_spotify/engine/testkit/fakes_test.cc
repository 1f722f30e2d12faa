// The fakes do what their scripts say, so that tests built on them can trust them.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <asio/experimental/awaitable_operators.hpp>

#include "base/asio_coroutine_warnings.h"
#include "engine/engine_runtime.h"
#include "engine/stream/full_volume.h"
#include "engine/testkit/catalogue_records.h"
#include "engine/testkit/fake_metadata.h"
#include "engine/testkit/fake_oauth.h"
#include "engine/testkit/fake_player.h"
#include "engine/testkit/fake_session.h"
#include "engine/testkit/run_on_runtime.h"
#include "engine/timed_request.h"
#include "testkit/session_fixture.h"

namespace qs::testkit {
namespace {

using namespace std::chrono_literals;

// Dereferences the parse result without checking it, so only texts known to parse belong here.
SpotifyUri uri(const char* text) { return *SpotifyUri::from_uri(text); }

TEST(FakeSession, AnswersFailsWaitsAndHangsAsScripted) {
  EngineRuntime runtime(start_system_thread);
  auto session = std::make_shared<FakeSession>();
  // Connects with empty credentials first; the fake's connect answers with a value.
  EXPECT_TRUE(run_on(runtime, session->connect(Credentials{})).has_value());

  FakeReply<std::string> failing;
  failing.error = ErrorKind::kUnavailable;
  // The failing reply carries only an error kind. The fake renders it as that kind's text with the
  // source in braces, as the expected text below shows.
  session->script_radio(failing);
  const Result<std::string> radio =
      run_on(runtime, session->get_radio_for_track(uri("spotify:track:4uLU6hMCjMI75M1A2tKUQC")));
  ASSERT_FALSE(radio.has_value());
  EXPECT_EQ(radio.error().text(), "Service unavailable { fake session }");

  FakeReply<std::string> hanging;
  hanging.hang = true;
  session->script_rootlist(hanging);
  NetworkLatch latch;
  // The hang never answers: only the limit ends the request, and cancels it.
  EXPECT_EQ(
      run_on(runtime, timed_request<std::string>("Playlist list", latch, 100ms, session->get_rootlist(0, 5))),
      std::nullopt);
  // One call was made and at most one was ever in flight. The count drops back to zero only once
  // the cancelled request unwinds, so it is polled with eventually rather than checked at once.
  EXPECT_EQ(session->calls(FakeSession::kRootlist), 1);
  EXPECT_EQ(session->most_in_flight(), 1);
  EXPECT_TRUE(eventually([&] { return session->in_flight() == 0; }));
}

TEST(FakeMetadata, AnswersFromTheCatalogueAndCountsLookupsInFlight) {
  EngineRuntime runtime(start_system_thread);
  auto catalogue = std::make_shared<FakeCatalogue>();
  catalogue->add_track("spotify:track:4uLU6hMCjMI75M1A2tKUQC", testkit::track_record("Song"));
  // Each answer waits until both lookups are in flight: a delay alone would let
  // the first answer before the second starts on a loaded machine.
  ItemScript both_in_flight;
  both_in_flight.in_flight_first = 2;
  catalogue->script_all(both_in_flight);
  FakeMetadata metadata(catalogue);

  auto both = [&]() -> asio::awaitable<int> {
    using namespace asio::experimental::awaitable_operators;
    auto track_lookup = metadata.track(nullptr, uri("spotify:track:4uLU6hMCjMI75M1A2tKUQC"));
    auto album_lookup = metadata.album(nullptr, uri("spotify:album:4uLU6hMCjMI75M1A2tKUQC"));
    // The && operator runs both lookups concurrently and yields both answers. A found track adds 1
    // and a found album adds 10, so the expected 1 means the track was found and the album, absent
    // from the catalogue, was not.
    auto [found, missing] = co_await (std::move(track_lookup) && std::move(album_lookup));
    co_return (found ? 1 : 0) + (missing ? 10 : 0);
  };
  EXPECT_EQ(run_on(runtime, both()), 1);
  EXPECT_EQ(metadata.lookups(), 2);
  EXPECT_EQ(metadata.most_in_flight(), 2);

  const std::string body = FakeCatalogue::list_body({"spotify:playlist:a", std::nullopt});
  const auto items = metadata.list_item_uris(body);
  ASSERT_TRUE(items.has_value());
  // An item with no URI comes back as nullopt in its place, not dropped, so positions are kept.
  EXPECT_EQ(*items, (std::vector<std::optional<std::string>>{"spotify:playlist:a", std::nullopt}));
  // A two-byte body that list_item_uris cannot read gives no value rather than a short list.
  EXPECT_FALSE(metadata.list_item_uris("\x0a\x02").has_value());
}

TEST(FakeOAuth, RecordsItsSettingsAndBlocksUntilCancelled) {
  FakeOAuth oauth;
  // With the flag set, the login below waits until cancel instead of returning this scripted
  // error, whose text the test never sees.
  oauth.script(tl::unexpected<std::string>("unused"), true);
  auto client = oauth.build(OAuthSettings{"id", "http://127.0.0.1:5588/login", {"streaming"}, "page", {}});
  ASSERT_TRUE(client.has_value());
  auto login = std::async(std::launch::async, [&] { return (*client)->get_access_token(); });
  while (oauth.logins_waiting() == 0) std::this_thread::sleep_for(1ms);
  oauth.cancel("Failed to receive code");
  const auto token = login.get();
  ASSERT_FALSE(token.has_value());
  // The error is nested: token.error() wraps an error whose text is the reason given to cancel.
  EXPECT_EQ(token.error().error().text(), "Failed to receive code");
  ASSERT_EQ(oauth.built().size(), 1u);
  EXPECT_EQ(oauth.built()[0].redirect_uri, "http://127.0.0.1:5588/login");

  // After fail_build, build returns this failure instead of a client.
  oauth.fail_build("not available");
  EXPECT_EQ(oauth.build(OAuthSettings{}).error().error().text(), "not available");
}

// A sink that keeps what it is handed, and on which thread.
class RecordingSink final : public Sink {
 public:
  explicit RecordingSink(std::vector<double>* written) : written_(written) {}
  SinkResult start() override { return {}; }
  SinkResult stop() override { return {}; }
  // Keeps only sample packets. A raw packet gives a kOnWrite error, which the test later finds
  // among the sink results.
  SinkResult write(AudioPacket packet, Converter&) override {
    const auto* samples = std::get_if<AudioPacket::Samples>(&packet.data);
    if (samples == nullptr) return tl::unexpected(SinkError(SinkError::Kind::kOnWrite, "raw"));
    written_->insert(written_->end(), samples->begin(), samples->end());
    return {};
  }

 private:
  std::vector<double>* written_;  // read by the test after the player's thread is drained
};

TEST(FakePlayer, RunsCommandsTheSinkAndEventsOnItsOwnThread) {
  EngineRuntime runtime(start_system_thread);
  FakePlayers service;
  std::vector<double> written;
  std::thread::id sink_thread;
  // The sink factory runs on the player's own thread and records that thread's id, which is
  // checked against the test's thread below.
  std::unique_ptr<PlayerHandle> player = service.start(
      PlayerConfig{}, nullptr, std::make_unique<FullVolume>(),
      [&] {
        sink_thread = std::this_thread::get_id();
        return std::make_unique<RecordingSink>(&written);
      });
  FakePlayer* fake = service.players().at(0);
  auto events = player->event_channel();

  const std::string track = "spotify:track:4uLU6hMCjMI75M1A2tKUQC";
  // Events scripted for the track come out when it loads, which is why Playing precedes the Seeked
  // event sent by hand below.
  fake->script_events(track, {player_event(EventKind::kPlaying, track, 5000)});
  player->load(uri(track.c_str()), true, 5000, 1);
  player->seek(7, 2);
  fake->send_event(player_event(EventKind::kSeeked, track, 7));
  // Three ramp samples starting at index 2000 reach the sink, recorded as ramp_sample(2000)
  // through ramp_sample(2002).
  fake->write_ramp(2000, 3, 2);
  // The raw packet is the third write, so sink_results()[2] holds its failure.
  fake->write_raw();
  fake->drain();
  EXPECT_EQ(fake->commands(),
            (std::vector<std::string>{"load spotify:track:4uLU6hMCjMI75M1A2tKUQC play 5000", "seek 7"}));
  EXPECT_NE(sink_thread, std::this_thread::get_id());
  EXPECT_EQ(written, (std::vector<double>{ramp_sample(2000), ramp_sample(2001), ramp_sample(2002)}));
  // Adjacent ramp samples alternate in sign, here plus and minus 1000/700.
  EXPECT_EQ(ramp_sample(2000), 1000.0 / 700.0);
  EXPECT_EQ(ramp_sample(2001), -1000.0 / 700.0);
  const std::vector<SinkResult> results = fake->sink_results();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_FALSE(results[2].has_value());
  // FullVolume leaves the player's volume at 1.0.
  EXPECT_EQ(fake->volume(), 1.0);

  // Events arrive in the order they were produced: the scripted Playing at 5000, then the Seeked
  // at 7.
  for (const auto& [kind, position] : {std::pair{EventKind::kPlaying, 5000u},
                                       std::pair{EventKind::kSeeked, 7u}}) {
    const std::optional<PlayerEvent> event = run_on(runtime, events.receive());
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(debug_form(*event), debug_form(player_event(kind, track, position)));
  }
  player.reset();  // joins the player's thread
  // Once the thread is joined the event channel is closed, so receive gives none rather than
  // waiting.
  EXPECT_EQ(run_on(runtime, events.receive()), std::nullopt);
}

}  // namespace
}  // namespace qs::testkit
