/*
 * Checks the bundle from services_over_layers end to end against LayerWorld's loopback fakes. Each
 * test builds its own world and connects where it needs a session. It sets routes on the fake
 * service before the call that reaches them. It then checks both what the bundle returns and what
 * the fake recorded as sent. In the sign-in test, LayerWorld::follow_sign_in plays the browser, so
 * the whole OAuth flow runs inside get_access_token.
 */
#include "engine/production/production_services.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/asio_coroutine_warnings.h"
#include "base/url_encoding.h"
#include "engine/production/testkit/layer_world.h"
#include "extended_metadata.pb.h"
#include "metadata.pb.h"
#include "playlist.pb.h"
#include "testkit/fake_spclient.h"
#include "testkit/fake_tokens.h"
#include "testkit/metadata_messages.h"
#include "testkit/session_fixture.h"

namespace qs {
namespace {

using testkit::FakeService;
using testkit::LayerWorld;

// The track record through the bundle's metadata service. The test runtime
// needs a result it can make empty, which a record has not.
asio::awaitable<Result<std::optional<Track>>> track_record(LayerWorld& world, SpotifyUri uri) {
  // The request is made in a statement of its own and only then awaited, the same rule the session
  // adapter keeps.
  auto request = world.services.metadata->track(world.session, std::move(uri));
  Result<Track> track = co_await std::move(request);
  // A failure passes on unchanged; a found track is wrapped in an optional only so the result has
  // the type the runtime needs.
  if (!track) co_return fail(std::move(track.error()));
  co_return std::optional<Track>(std::move(*track));
}

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Returns the value of the first pair with the name; a missing name gives "<absent>", so an unsent
// field fails the comparison visibly instead of matching an empty expected value.
std::string field(const FormPairs& fields, std::string_view name) {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return "<absent>";
}

TEST(ServicesOverLayers, ConnectAndAskTheServiceApi) {
  LayerWorld world;
  SessionService& sessions = *world.services.session;
  (void)sessions.take_unsupported_account();
  const auto connecting = std::chrono::system_clock::now();
  ASSERT_TRUE(world.run(world.session->connect(testkit::test_credentials())));
  EXPECT_EQ(world.session->username(), "canonical-user");
  EXPECT_EQ(world.session->auth_data(), bytes("reusable-blob"));
  // The user attributes come in packets after the welcome, so connect can return before "type" is
  // known; the test waits for it.
  ASSERT_TRUE(testkit::eventually([&] { return world.session->user_attribute("type").has_value(); }));
  EXPECT_EQ(world.session->user_attribute("type"), "premium");
  EXPECT_EQ(world.session->country(), "SE");
  EXPECT_FALSE(sessions.unsupported_account());
  EXPECT_FALSE(world.session->is_invalid());
  // Counted from the connection at the latest (in whole milliseconds of the system clock).
  const auto connected_for = std::chrono::system_clock::now() - connecting;
  // The bound adds one millisecond for truncation: a connection of 12.7 ms casts to 12, so a ping
  // age reported as 13 still passes.
  EXPECT_LE(world.session->ms_since_last_ping(),
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(connected_for).count()) + 1);

  // The liked songs: pages and tracks in order, a track without a URI kept as none.
  const std::string collection = "spotify:user:canonical-user:collection";
  // The second track of the first page has a uid but no uri, which is why the checks below expect
  // none in its slot.
  testkit::spclient_route(world.service, "GET", "/context-resolve/v1/" + collection,
                          testkit::answer_bytes(R"({"pages":[{"tracks":[{"uri":"spotify:track:a"},{"uid":"u"}]},)"
                                                R"({"tracks":[{"uri":"spotify:track:b"}]}]})"));
  Result<Context> context = world.run(world.session->get_context(collection));
  ASSERT_TRUE(context) << context.error().text();
  ASSERT_EQ(context->pages.size(), 2u);
  ASSERT_EQ(context->pages[0].tracks.size(), 2u);
  EXPECT_EQ(context->pages[0].tracks[0].uri, "spotify:track:a");
  EXPECT_EQ(context->pages[0].tracks[1].uri, std::nullopt);
  ASSERT_EQ(context->pages[1].tracks.size(), 1u);
  EXPECT_EQ(context->pages[1].tracks[0].uri, "spotify:track:b");

  // The playlist list: the request names the user and the length; its items' URIs.
  meta::SelectedListContent list;
  list.mutable_contents()->add_items()->set_uri("spotify:playlist:p");
  // An item with no URI, expected as none at the end of list_item_uris' result.
  list.mutable_contents()->add_items();
  const std::string rootlist = "/playlist/v2/user/canonical-user/rootlist";
  testkit::spclient_route(world.service, "GET", rootlist, testkit::answer_bytes(list.SerializeAsString()));
  Result<std::string> body = world.run(world.session->get_rootlist(0, 5));
  ASSERT_TRUE(body) << body.error().text();
  const auto sent = world.service.requests("GET", rootlist);
  ASSERT_EQ(sent.size(), 1u);
  // The ampersands on both sides make sure from and length are separate parameters in the middle
  // of the query, not part of some other value.
  EXPECT_NE(sent[0].target.find("&from=0&length=5&"), std::string::npos) << sent[0].target;
  auto uris = world.services.metadata->list_item_uris(*body);
  ASSERT_TRUE(uris) << uris.error().text();
  EXPECT_EQ(*uris, (std::vector<std::optional<std::string>>{"spotify:playlist:p", std::nullopt}));
  // A body the list parser cannot read fails with kFailedPrecondition instead of giving an empty
  // list.
  auto broken = world.services.metadata->list_item_uris(std::string("\x2a\x05", 2));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), ErrorKind::kFailedPrecondition);

  // The tokens the typed search sends, and its partner host.
  EXPECT_EQ(world.run(world.session->client_token()), std::string(testkit::kGrantedClientToken));
  EXPECT_EQ(world.run(world.session->login5_access_token()), std::string(testkit::kGrantedBearer));
  // The partner base URL is the endpoints' web API host, which the world points at the fake
  // service.
  EXPECT_EQ(world.services.partner_base_url, world.service.base_url());

  world.session->shutdown();
  EXPECT_TRUE(world.session->is_invalid());
}

TEST(ServicesOverLayers, AccountOtherThanPremiumSetsTheFlag) {
  // A "free" account still connects; only the flag tells the engine that the account cannot be
  // used.
  LayerWorld world("free");
  SessionService& sessions = *world.services.session;
  (void)sessions.take_unsupported_account();
  ASSERT_TRUE(world.run(world.session->connect(testkit::test_credentials())));
  // The account type arrives after connect returns, so the flag is polled; take then reports it
  // once and clears it.
  ASSERT_TRUE(testkit::eventually([&] { return sessions.unsupported_account(); }));
  EXPECT_TRUE(sessions.take_unsupported_account());
  EXPECT_FALSE(sessions.unsupported_account());
}

TEST(ServicesOverLayers, TrackRecordKeepsWhatTheEngineLists) {
  LayerWorld world;
  ASSERT_TRUE(world.run(world.session->connect(testkit::test_credentials())));
  meta::Track track = testkit::minimal_track(1);
  track.set_name("Song");
  track.set_duration(215000);
  track.mutable_album()->set_name("Record");
  *track.add_artist() = testkit::minimal_artist(7);
  track.mutable_artist(0)->set_name("Band");
  meta::MetadataBatchAnswer answer;
  // The fake answers the batch POST with one entry holding one extension whose value is the
  // serialized track.
  answer.add_extended_metadata()->add_extension_data()->mutable_data()->set_value(track.SerializeAsString());
  testkit::spclient_route(world.service, "POST", "/extended-metadata/v0/extended-metadata",
                          testkit::answer_bytes(answer.SerializeAsString()));

  // A track-kind URI, the only kind the metadata service's track lookup accepts, as the album case
  // below shows.
  const SpotifyUri uri = SpotifyUri::with_id(SpotifyUriKind::kTrack, SpotifyId(0, 1));
  Result<std::optional<Track>> record = world.run(track_record(world, uri));
  ASSERT_TRUE(record) << record.error().text();
  const std::optional<Track>& found = *record;
  EXPECT_EQ(found->name, "Song");
  EXPECT_EQ(found->duration, 215000);
  ASSERT_EQ(found->artists.size(), 1u);
  EXPECT_EQ(found->artists[0].id, SpotifyUri::with_id(SpotifyUriKind::kArtist, SpotifyId(0, 7)));
  EXPECT_EQ(found->artists[0].name, "Band");
  EXPECT_EQ(found->album.id, SpotifyUri::with_id(SpotifyUriKind::kAlbum, SpotifyId(0, 1001)));
  EXPECT_EQ(found->album.name, "Record");
  // One extended-metadata request, for this track.
  const auto sent = world.service.requests("POST", "/extended-metadata/v0/extended-metadata");
  ASSERT_EQ(sent.size(), 1u);
  // The request body carries the URI's text form, so the lookup asked for this track.
  EXPECT_NE(sent[0].body.find(uri.to_uri()), std::string::npos);

  // A URI of another kind is refused before anything is sent.
  Result<std::optional<Track>> album =
      world.run(track_record(world, SpotifyUri::with_id(SpotifyUriKind::kAlbum, SpotifyId(0, 1))));
  ASSERT_FALSE(album);
  EXPECT_EQ(album.error().kind(), ErrorKind::kInvalidArgument);
  // The count is still one, which shows the album URI failed before any request reached the fake.
  EXPECT_EQ(world.service.count("POST", "/extended-metadata/v0/extended-metadata"), 1u);
}

TEST(ServicesOverLayers, BrowserSignInEndsWithTheAccessToken) {
  LayerWorld world;
  // Any code exchange on the fake accounts host is granted the token "at-1".
  world.service.route("POST", "/api/token", [](const testkit::RecordedRequest&) {
    return FakeService::json_response(R"({"access_token":"at-1","token_type":"Bearer","expires_in":600})");
  });
  // The redirect goes to the reserved loopback port, the same port follow_sign_in sends the
  // browser's request to.
  const std::string redirect = "http://127.0.0.1:" + std::to_string(world.redirect.port()) + "/login";
  auto client =
      world.services.oauth->build(OAuthSettings{std::string(kDesktopClientId), redirect, {"streaming"}, "Done", {}});
  ASSERT_TRUE(client) << client.error().text();
  // Runs the whole flow: the client opens the authorize URL through the world's launcher,
  // follow_sign_in answers the loopback listener with code c-1 and the given state, and the client
  // exchanges that code at /api/token.
  auto token = (*client)->get_access_token();
  ASSERT_TRUE(token) << token.error().text();
  EXPECT_EQ(*token, "at-1");
  EXPECT_TRUE(world.authorize_url.starts_with(world.service.base_url() + "/authorize?")) << world.authorize_url;
  // The listener's reply to the browser: its body is "Done", the fourth field of the settings,
  // hence content-length 4.
  EXPECT_EQ(world.browser_answer, "HTTP/1.1 200 OK\r\ncontent-length: 4\r\n\r\nDone");
  const auto exchanged = world.service.requests("POST", "/api/token");
  ASSERT_EQ(exchanged.size(), 1u);
  const FormPairs form = form_decode(exchanged[0].body);
  EXPECT_EQ(field(form, "code"), "c-1");
  EXPECT_EQ(field(form, "client_id"), kDesktopClientId);
  EXPECT_EQ(field(form, "redirect_uri"), redirect);

  // A redirect URI that cannot be parsed already fails at build.
  auto unparsable = world.services.oauth->build(OAuthSettings{std::string(kDesktopClientId), "http://[", {}, "", {}});
  ASSERT_FALSE(unparsable);
  const std::string shown = unparsable.error().error().text();
  EXPECT_TRUE(shown.starts_with("Invalid Redirect URI http://[ (")) << shown;
}

}  // namespace
}  // namespace qs
