// Sign-in with stored credentials and the nine queries, through the library's
// exports only, against the helper's catalogue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_world.h"

namespace qs::e2e {
namespace {

// Thin shorthand so the expected URIs below read as kind plus number, built the same way as the
// helper's catalogue entries.
std::string uri(const std::string& kind, std::uint64_t n) { return catalogue_uri(kind, n); }

// Pulls one field from every row, in row order, so a whole result can be compared with a list of
// expected names at once; a non-array result gives an empty list.
std::vector<std::string> column(const nlohmann::json& rows, const char* name) {
  std::vector<std::string> values;
  if (!rows.is_array()) return values;
  // A row without the field yields "<absent>" rather than being skipped, so the list keeps its
  // length and the failure shows which row lacked the field.
  for (const auto& row : rows) values.push_back(row.value(name, "<absent>"));
  return values;
}

// A member of an object; null for anything else.
nlohmann::json member(const nlohmann::json& object, const char* name) {
  return object.is_object() && object.contains(name) ? object[name] : nlohmann::json();
}

using Names = std::vector<std::string>;

TEST(EndToEnd, QueriesAnswerFromTheServiceCatalogue) {
  E2eWorld world;
  // The diagnostics, which work without the engine.
  EXPECT_EQ(take(QS(qs_cache_dir)()), world.folder.file("cache"));
  EXPECT_TRUE(E2eWorld::json(QS(qs_test_shapes)()).contains("rows"));
  float frames[8] = {};
  // A three-frame stream marked ended: asking for four frames returns the three there are, and the
  // next read returns -1 once it is drained and finished.
  const std::int64_t ended = QS(qs_test_stream)(3, 1);
  EXPECT_EQ(QS(qs_read_pcm)(ended, frames, 4), 3);
  EXPECT_FLOAT_EQ(frames[5], 0.005f);
  EXPECT_EQ(QS(qs_read_pcm)(ended, frames, 4), -1);
  EXPECT_EQ(QS(qs_stream_finished)(ended), 1);
  // With the second argument 0 the stream is not ended, so an empty read returns 0 rather than -1
  // and the stream does not report finished.
  const std::int64_t gated = QS(qs_test_stream)(3, 0);
  QS(qs_test_gate)(gated, 1);  // discarding: every read empties it
  EXPECT_EQ(QS(qs_read_pcm)(gated, frames, 4), 0);
  EXPECT_EQ(QS(qs_stream_finished)(gated), 0);
  QS(qs_stream_close)(gated);

  // On failure the world's log is printed, since sign-in problems show only there.
  ASSERT_TRUE(world.log_in()) << world.log();
  const std::string tone = uri("track", 1);

  const nlohmann::json found = E2eWorld::json(QS(qs_search)("tone", 10));
  EXPECT_EQ(column(found, "title"), (Names{"Tone Study", "Second Song"})) << found;
  EXPECT_EQ(column(found, "uri"), (Names{tone, uri("track", 2)}));
  EXPECT_EQ(column(found, "artist"), (Names{"Sine Band", "Sine Band"}));
  EXPECT_EQ(column(found, "album"), (Names{"Tones", "Tones"}));
  EXPECT_EQ(column(found, "artist_uri"), (Names{uri("artist", 7), uri("artist", 7)}));

  // The typed search mixes kinds in one list, each row tagged by its kind.
  const nlohmann::json typed = E2eWorld::json(QS(qs_search_typed)("tone", 10));
  EXPECT_EQ(column(typed, "kind"), (Names{"track", "artist"})) << typed;
  EXPECT_EQ(column(typed, "name"), (Names{"Tone Study", "Sine Band"}));

  EXPECT_EQ(column(E2eWorld::json(QS(qs_library)(0)), "title"), (Names{"Tone Study", "Third Song"}));

  const nlohmann::json lists = E2eWorld::json(QS(qs_playlists)(0));
  EXPECT_EQ(column(lists, "name"), (Names{"Tone Mix", "Quiet"})) << lists;
  EXPECT_EQ(column(lists, "uri"), (Names{uri("playlist", 500), uri("playlist", 501)}));

  EXPECT_EQ(column(E2eWorld::json(QS(qs_playlist_tracks)(uri("playlist", 500).c_str(), 0)), "title"),
            (Names{"Second Song", "Tone Study"}));
  EXPECT_EQ(column(E2eWorld::json(QS(qs_track_radio)(tone.c_str(), 0)), "title"), (Names{"Third Song"}));

  const nlohmann::json album = E2eWorld::json(QS(qs_album)(uri("album", 100).c_str(), 0));
  // member gives null when the answer is not an object, so a malformed album fails this comparison
  // instead of throwing.
  EXPECT_EQ(member(album, "name"), "Tones") << album << world.log();
  EXPECT_EQ(member(album, "artist"), "Sine Band");
  EXPECT_EQ(column(member(album, "tracks"), "title"),
            (Names{"Tone Study", "Second Song", "Third Song"}));

  const nlohmann::json artist = E2eWorld::json(QS(qs_artist)(uri("artist", 7).c_str(), 0));
  EXPECT_EQ(member(artist, "name"), "Sine Band") << artist;
  EXPECT_EQ(column(member(artist, "top"), "title"), (Names{"Second Song", "Tone Study"}));
  EXPECT_EQ(column(member(artist, "related"), "name"), (Names{"Cosine Trio"}));
  EXPECT_EQ(column(member(artist, "albums"), "name"), (Names{"Tones"}));
  // The biography is searched in the dumped JSON, so the check holds whatever structure wraps the
  // text.
  EXPECT_NE(member(artist, "biography").dump().find("Plays tones."), std::string::npos);

  const nlohmann::json show = E2eWorld::json(QS(qs_show)(uri("show", 300).c_str(), 0));
  EXPECT_EQ(member(show, "name"), "Sound Talk") << show;
  EXPECT_EQ(member(show, "artist"), "Tone Radio");
  EXPECT_EQ(column(member(show, "tracks"), "title"), (Names{"Pilot", "Second Episode"}));

  // What the service saw: each catalogue request a protobuf POST with the
  // user's country, a salt and both tokens; a track's body is 44 bytes.
  const nlohmann::json record = world.helper.record();
  // body_hex is hex, two characters per byte, so a 44-byte track body shows as 88 characters; at
  // least one request must carry it.
  bool saw_track_body = false;
  // If no request was recorded the loop checks nothing, and only saw_track_body catches that.
  for (const auto& request : record["extended_metadata"]) {
    EXPECT_EQ(request["content_type"], "application/x-protobuf");
    EXPECT_TRUE(request["query"].get<std::string>().starts_with("product=0&country=SE&salt=")) << request;
    EXPECT_EQ(request["authorization"], "Bearer bearer-1");
    EXPECT_EQ(request["client_token"], "client-token-1");
    saw_track_body = saw_track_body || request["body_hex"].get<std::string>().size() == 2 * 44;
  }
  EXPECT_TRUE(saw_track_body) << record;
  // Drops the first 17 characters of the playlist URI and puts the rest after the playlist path;
  // some recorded GET target must begin with that path.
  const std::string mix = "/playlist/v2/playlist/" + uri("playlist", 500).substr(17);
  bool saw_mix = false;
  for (const auto& target : record["playlist_gets"]) saw_mix = saw_mix || target.get<std::string>().starts_with(mix);
  EXPECT_TRUE(saw_mix) << record;
}

}  // namespace
}  // namespace qs::e2e

namespace qs::e2e {
namespace {

TEST(EndToEnd, ReconnectsAfterTheAccessPointDropsTheConnection) {
  E2eWorld world;
  ASSERT_TRUE(world.log_in()) << world.log();
  // The helper answers with how many connections it cut; exactly one, the signed-in session.
  EXPECT_EQ(world.helper.act("drop"), "dropped 1");
  // A query the engine makes before it has seen the drop still answers over
  // the service's routes; one made after finds the session lost, connects
  // anew with the kept credentials and answers.
  ASSERT_TRUE(E2eWorld::eventually([&] {
    // Polled until true: two rows from the library and a second accepted relay connection, which
    // shows the engine connected again rather than only using the service's routes.
    return E2eWorld::json(QS(qs_library)(0)).size() == 2 && world.helper.record()["relay_accepted"] == 2;
  })) << world.log();
  EXPECT_EQ(take(QS(qs_status)()), "ok");

  QS(qs_logout)();
  EXPECT_TRUE(E2eWorld::wait_for_status("loggedout")) << world.log();
  // Once logged out, a query answers with an empty array rather than failing.
  EXPECT_EQ(E2eWorld::json(QS(qs_library)(0)), nlohmann::json::array());
}

}  // namespace
}  // namespace qs::e2e

namespace qs::e2e {
namespace {

TEST(EndToEnd, AnApiHostWithAnUntrustedCertificateFailsTheQueryWithoutReconnecting) {
  E2eWorld world;
  // Set before log_in, so every API request from this session meets the untrusted certificate.
  EXPECT_EQ(world.helper.act("api stranger"), "ok");
  ASSERT_TRUE(world.log_in()) << world.log();
  ASSERT_EQ(world.helper.record()["relay_accepted"], 1);

  // The failed query surfaces only as an empty array; the log below holds the cause.
  EXPECT_EQ(E2eWorld::json(QS(qs_library)(0)), nlohmann::json::array());
  // A certificate is no network problem: a new session would meet the same one.
  EXPECT_EQ(world.helper.record()["relay_accepted"], 1) << world.log();
  EXPECT_EQ(take(QS(qs_status)()), "ok");
  const std::string log = world.log();
  // The log must show no reconnect attempt and must carry the certificate error under the library
  // query's label.
  EXPECT_EQ(log.find("reconnecting"), std::string::npos) << log;
  EXPECT_NE(log.find("[spotify] Library: Invalid state { SSL peer certificate"), std::string::npos) << log;
}

}  // namespace
}  // namespace qs::e2e
