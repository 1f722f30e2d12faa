/*
 * Drives Metadata::get against FakeMetadataApi using probe records whose parse keeps what it was
 * given. Each test can then compare the message bytes and URI that reached the conversion with
 * what the fake was told to answer. The fake records every call it receives, so tests can check
 * which request was sent and that a URI of the wrong kind sends none. Failure cases cover the
 * fake's own error, an undecodable payload and a conversion that refuses. Other tests read the
 * trace line and race a slow answer against a timer.
 */
#include "metadata/metadata.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "base/in_optional.h"
#include "metadata.pb.h"
#include "playlist.pb.h"
#include "testkit/fake_metadata_api.h"
#include "testkit/log_capture.h"
#include "testkit/metadata_messages.h"
#include "testkit/run_awaitable.h"

namespace qs {
namespace {

using testkit::FakeMetadataApi;

// A record of each kind that keeps what its conversion was given.
template <typename MessageType, const RecordRequest& request>
struct ProbeRecord {
  using Message = MessageType;
  static constexpr RecordRequest kRequest = request;

  std::string message_bytes;
  SpotifyUri uri;

  // Taking a const reference still satisfies MetadataRecord, since the rvalue message binds to it.
  // expect_fetched relies on the reserialised bytes equalling the payload it served.
  static Result<ProbeRecord> parse(const Message& message, const SpotifyUri& uri) {
    return ProbeRecord{message.SerializeAsString(), uri};
  }
};
using TrackProbe = ProbeRecord<meta::Track, kTrackRequest>;
using AlbumProbe = ProbeRecord<meta::Album, kAlbumRequest>;
using ArtistProbe = ProbeRecord<meta::Artist, kArtistRequest>;
using ShowProbe = ProbeRecord<meta::Show, kShowRequest>;
using EpisodeProbe = ProbeRecord<meta::Episode, kEpisodeRequest>;
using PlaylistProbe = ProbeRecord<meta::SelectedListContent, kPlaylistRequest>;

// A record whose conversion always fails, to show its error passes unchanged.
struct RefusedRecord {
  using Message = meta::Track;
  static constexpr RecordRequest kRequest = kTrackRequest;
  // Ignores its input; the test checks only that this OutOfRange kind reaches the caller.
  static Result<RefusedRecord> parse(const Message&, const SpotifyUri&) {
    return fail(Error(ErrorKind::kOutOfRange, "timestamp was not in range"));
  }
};

// One fixed id behind every test URI, so URIs of different kinds differ only in their kind.
const SpotifyId kId(0x0123456789abcdefULL, 0x0fedcba987654321ULL);

SpotifyUri uri_of(SpotifyUriKind kind) { return SpotifyUri::with_id(kind, kId); }

template <typename Record>
Result<Record> get(FakeMetadataApi& api, SpotifyUri uri) {
  // in_optional wraps the coroutine because records have no default value, which run_awaitable's
  // value completion needs; the outer optional is then dereferenced.
  return std::move(*testkit::run_awaitable(in_optional(Metadata::get<Record>(api, std::move(uri)))));
}

template <typename Record>
void expect_fetched(SpotifyUriKind kind, std::optional<meta::ExtensionKind> extension_kind,
                    const std::string& payload, const std::string& target) {
  FakeMetadataApi api;
  api.set_answer(FakeMetadataApi::Answer::payload(payload));
  const auto record = get<Record>(api, uri_of(kind));
  ASSERT_TRUE(record.has_value()) << record.error().text();
  EXPECT_EQ(record->message_bytes, payload);
  EXPECT_EQ(record->uri, uri_of(kind));
  // Exactly one call, carrying the extension kind (none for the playlist) and the target as the
  // fake records it.
  EXPECT_EQ(api.calls(), (std::vector<FakeMetadataApi::Call>{{extension_kind, target}}));
}

TEST(MetadataGet, AsksForEachKindAndConvertsItsMessage) {
  // Expected targets are built from kId's base62 form; the playlist target below is that form
  // alone.
  const std::string uri_tail = kId.to_base62();
  expect_fetched<TrackProbe>(SpotifyUriKind::kTrack, meta::EXTENSION_KIND_TRACK,
                             testkit::minimal_track().SerializeAsString(), "spotify:track:" + uri_tail);
  expect_fetched<AlbumProbe>(SpotifyUriKind::kAlbum, meta::EXTENSION_KIND_ALBUM,
                             testkit::minimal_album().SerializeAsString(), "spotify:album:" + uri_tail);
  expect_fetched<ArtistProbe>(SpotifyUriKind::kArtist, meta::EXTENSION_KIND_ARTIST,
                              testkit::minimal_artist().SerializeAsString(), "spotify:artist:" + uri_tail);
  expect_fetched<ShowProbe>(SpotifyUriKind::kShow, meta::EXTENSION_KIND_SHOW,
                            testkit::minimal_show().SerializeAsString(), "spotify:show:" + uri_tail);
  expect_fetched<EpisodeProbe>(SpotifyUriKind::kEpisode, meta::EXTENSION_KIND_EPISODE,
                               testkit::minimal_episode().SerializeAsString(), "spotify:episode:" + uri_tail);
  // The playlist is asked for by its id alone.
  meta::SelectedListContent playlist;
  // Setting a length gives the playlist a non-empty serialisation to compare.
  playlist.set_length(3);
  expect_fetched<PlaylistProbe>(SpotifyUriKind::kPlaylist, std::nullopt, playlist.SerializeAsString(), uri_tail);
}

template <typename Record>
void expect_refused(SpotifyUriKind wrong_kind, const char* text) {
  SCOPED_TRACE(text);
  FakeMetadataApi api;
  // The payload is never read: the kind check fails first, so calls() must stay empty.
  api.set_answer(FakeMetadataApi::Answer::payload(""));
  const auto record = get<Record>(api, uri_of(wrong_kind));
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error().kind(), ErrorKind::kInvalidArgument);
  EXPECT_EQ(record.error().error().text(), text);
  EXPECT_TRUE(api.calls().empty());
}

TEST(MetadataGet, WrongKindFailsBeforeAnyRequest) {
  expect_refused<TrackProbe>(SpotifyUriKind::kEpisode, "track_uri");
  expect_refused<AlbumProbe>(SpotifyUriKind::kTrack, "album_uri");
  expect_refused<ArtistProbe>(SpotifyUriKind::kAlbum, "artist_uri");
  expect_refused<ShowProbe>(SpotifyUriKind::kEpisode, "show_uri");
  expect_refused<EpisodeProbe>(SpotifyUriKind::kShow, "episode_uri");
  expect_refused<PlaylistProbe>(SpotifyUriKind::kTrack, "playlist_uri");
}

TEST(MetadataGet, FailuresPassWithTheirKind) {
  struct FailureCase {
    const char* name;
    FakeMetadataApi::Answer answer;
    ErrorKind kind;
    std::string text;
  };
  // The fake's own error must come back with its kind and text unchanged. A payload that does not
  // decode as a Track must become FailedPrecondition carrying the parser's text.
  const FailureCase cases[] = {
      {"seam error", FakeMetadataApi::Answer::failure(ErrorKind::kUnavailable, "3 URLs failed, none left to try"),
       ErrorKind::kUnavailable, "3 URLs failed, none left to try"},
      {"not the message", FakeMetadataApi::Answer::payload("\x0a\x10short"), ErrorKind::kFailedPrecondition,
       "invalid encoding of message Track"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake per case, so the calls of one case do not carry into the next.
    FakeMetadataApi api;
    api.set_answer(c.answer);
    const auto record = get<TrackProbe>(api, uri_of(SpotifyUriKind::kTrack));
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error().kind(), c.kind);
    EXPECT_EQ(record.error().error().text(), c.text);
  }

  FakeMetadataApi api;
  // A valid payload, so decoding succeeds and only the conversion can fail.
  api.set_answer(FakeMetadataApi::Answer::payload(testkit::minimal_track().SerializeAsString()));
  const auto refused = get<RefusedRecord>(api, uri_of(SpotifyUriKind::kTrack));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::kOutOfRange);
}

TEST(MetadataGet, TracesTheReceivedMessageByFieldNames) {
  meta::Track track = testkit::minimal_track(7);
  track.set_name("Song");
  auto* flac = track.add_file();
  flac->set_file_id(testkit::file_id(0xab));
  flac->set_format(16);
  track.add_file()->set_format(17);
  FakeMetadataApi api;
  api.set_answer(FakeMetadataApi::Answer::payload(track.SerializeAsString()));

  {
    testkit::LogCapture trace;
    // Exactly one line is expected under the metadata target for one get.
    ASSERT_TRUE(get<TrackProbe>(api, uri_of(SpotifyUriKind::kTrack)).has_value());
    const auto lines = trace.messages("brackmoor_metadata");
    ASSERT_EQ(lines.size(), 1u);
    // The debug form starts with the message type name and nests sub-messages in braces with field
    // names.
    EXPECT_TRUE(lines[0].starts_with("Received metadata: Track { gid: \"")) << lines[0];
    EXPECT_NE(lines[0].find("name: \"Song\" album { gid: \""), std::string::npos) << lines[0];
    // Bytes print with octal escapes: 0xab is octal 253.
    EXPECT_NE(lines[0].find("file { file_id: \"\\253"), std::string::npos) << lines[0];
    // Format 16 prints by its enum name, while 17 prints as a bare number.
    EXPECT_NE(lines[0].find("format: FLAC_FLAC }"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("file { format: 17 }"), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" }")) << lines[0];
  }
  {
    // Capturing at debug level must record nothing, because the line is written only at trace
    // level.
    testkit::LogCapture debug(LogLevel::kDebug);
    ASSERT_TRUE(get<TrackProbe>(api, uri_of(SpotifyUriKind::kTrack)).has_value());
    EXPECT_TRUE(debug.records().empty());
  }
}

TEST(MetadataGet, WaitsForASlowAnswerAndCanBeAbandoned) {
  using namespace asio::experimental::awaitable_operators;
  FakeMetadataApi api;
  api.set_answer(FakeMetadataApi::Answer::payload(testkit::minimal_track().SerializeAsString()));
  api.set_delay(std::chrono::milliseconds(20));
  // A 20 ms delay still lets the get complete normally.
  EXPECT_TRUE(get<TrackProbe>(api, uri_of(SpotifyUriKind::kTrack)).has_value());

  // With a 20 s delay the 20 ms timer wins the || race, and the operator cancels the pending get.
  api.set_delay(std::chrono::seconds(20));
  const auto raced = testkit::run_awaitable([&]() -> asio::awaitable<bool> {
    asio::steady_timer limit(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
    const auto first = co_await (Metadata::get<TrackProbe>(api, uri_of(SpotifyUriKind::kTrack)) ||
                                 limit.async_wait(asio::use_awaitable));
    // Index 1 is the timer's alternative in the variant that || returns.
    co_return first.index() == 1;
  }());
  EXPECT_TRUE(raced);
  // Both the completed and the abandoned get reached the fake before either finished.
  EXPECT_EQ(api.calls().size(), 2u);
}

}  // namespace
}  // namespace qs
