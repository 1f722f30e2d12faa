/*
 * Checks each endpoint operation against a fake service. Every case routes its method and path to
 * a canned answer, runs the operation on a fresh session fixture, then matches the one recorded
 * request's target and accept header against a pattern. Targets are compared as regular
 * expressions: literal path text is escaped first and the random salt matches any run of digits.
 * The metadata test builds answers with the generated message code, while the request body it
 * expects is written out by hand.
 */
#include "session/spclient/spclient_endpoints.h"

#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "session/spclient/spclient_error.h"
#include "testkit/fake_spclient.h"
#include "testkit/session_fixture.h"

namespace qs {
namespace {

using testkit::RecordedRequest;

constexpr std::string_view kMetadataPath = "/extended-metadata/v0/extended-metadata";
// Its base62 text forms the id part of the track, album and playlist paths below.
const SpotifyId kId(0x0123456789abcdefULL, 0xfedcba9876543210ULL);
// This is a pattern, not a literal: the salt changes on every try, so it matches 1 to 10 digits,
// which covers every 32-bit unsigned value up to 4294967295.
constexpr std::string_view kMetrics = "product=0&country=SE&salt=[0-9]{1,10}";

struct EndpointFixture {
  EndpointFixture() { testkit::prepare_spclient_session(fixture.service, *fixture.session); }
  template <typename T>
  Result<T> run(asio::awaitable<Result<T>> operation) {
    return fixture.runtime.run(std::move(operation));
  }
  testkit::SessionFixture fixture;
};

std::string escaped(std::string_view text) {
  // Backslash-escapes only '?' and '.', the regex metacharacters that occur in the texts here; for
  // example "/a.b?c" becomes "/a\.b\?c". A regex already takes '%', ',', '=' and '&' literally.
  return std::regex_replace(std::string(text), std::regex(R"([?.])"), R"(\$&)");
}

struct EndpointCase {
  std::string name;
  std::function<asio::awaitable<Result<std::string>>(Session)> operation;
  std::string method;
  std::string path;          // as received, before the query
  std::string query;         // a pattern; empty: no query at all
  std::string accept;        // empty: none sent
};

// Returns only the parsed message's uri field, so a context case fits the text-returning
// EndpointCase, and a result of "resolved" shows the JSON answer was parsed.
asio::awaitable<Result<std::string>> context_as_text(Session session, std::string uri) {
  QS_CO_TRY_ASSIGN(const spotify::player::proto::Context context, co_await get_context(std::move(session), uri));
  co_return context.uri();
}

std::vector<EndpointCase> endpoint_cases() {
  const std::string decorate = escaped("decorate=revision,attributes,length,owner,capabilities,status_code");
  return {
      {"rootlist with the default length", [](Session s) { return get_rootlist(std::move(s), 0); }, "GET",
       "/playlist/v2/user/alice/rootlist", decorate + "&from=0&length=120&" + std::string(kMetrics), ""},
      {"rootlist with a length", [](Session s) { return get_rootlist(std::move(s), 7, 30); }, "GET",
       "/playlist/v2/user/alice/rootlist", decorate + "&from=7&length=30&" + std::string(kMetrics), ""},
      {"radio", [](Session s) { return get_radio_for_track(std::move(s), SpotifyUri::with_id(SpotifyUriKind::kTrack, kId)); },
       "GET", "/inspiredby-mix/v2/seed_to_playlist/spotify:track:" + kId.to_base62(),
       "response-format=json&" + std::string(kMetrics), "application/json"},
      {"audio storage",
       [](Session s) { return get_audio_storage(std::move(s), FileId::from_raw(std::string(20, '\xab'))); }, "GET",
       "/storage-resolve/files/audio/interactive/abababababababababababababababababababab", std::string(kMetrics), ""},
      {"playlist", [](Session s) { return get_playlist(std::move(s), kId); }, "GET",
       "/playlist/v2/playlist/" + kId.to_base62(), std::string(kMetrics), ""},
      {"context", [](Session s) { return context_as_text(std::move(s), "spotify:album:" + kId.to_base62()); }, "GET",
       "/context-resolve/v1/spotify:album:" + kId.to_base62(), "", ""},
      // Texts from outside arrive percent-encoded, so none of their bytes
      // ends the path or starts a query or fragment.
      {"context of search words",
       [](Session s) { return context_as_text(std::move(s), "spotify:search:a b?c=1#d/e%f\xc3\xa9"); }, "GET",
       "/context-resolve/v1/spotify:search:a%20b%3Fc%3D1%23d%2Fe%25f%C3%A9", "", ""},
  };
}

TEST(SpClientEndpoints, SendTheirRequests) {
  for (const auto& c : endpoint_cases()) {
    SCOPED_TRACE(c.name);
    EndpointFixture api;
    // Context cases need JSON that parses. The others get raw bytes built with an explicit length,
    // so the embedded zero byte stays in the string and must come back unchanged.
    const std::string answer = c.name.starts_with("context") ? R"({"uri":"resolved"})" : std::string("answer \x00\xff bytes", 14);
    testkit::spclient_route(api.fixture.service, c.method, c.path, testkit::answer_bytes(answer));
    Result<std::string> result = api.run(c.operation(*api.fixture.session));
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(*result, c.name.starts_with("context") ? "resolved" : answer);
    const auto sent = api.fixture.service.requests(c.method, c.path);
    ASSERT_EQ(sent.size(), 1u);
    // An empty query pattern adds nothing, and regex_match must cover the whole target, so any
    // appended query fails the match; this is how the context cases show that no product, country
    // or salt was sent.
    const std::string target = escaped(c.path) + (c.query.empty() ? "" : "\\?" + c.query);
    EXPECT_TRUE(std::regex_match(sent[0].target, std::regex(target))) << sent[0].target;
    EXPECT_EQ(sent[0].header("accept"), c.accept.empty() ? std::nullopt : std::optional(c.accept));
  }
}

TEST(SpClientEndpoints, RootlistEncodesTheUserName) {
  EndpointFixture api;
  // Space, slash and question mark each become a percent escape, so the name stays one path
  // segment and cannot open a query.
  api.fixture.session->set_username("a b/c?d");
  const std::string path = "/playlist/v2/user/a%20b%2Fc%3Fd/rootlist";
  testkit::spclient_route(api.fixture.service, "GET", path, testkit::answer_bytes("list"));
  Result<std::string> result = api.run(get_rootlist(*api.fixture.session, 0));
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(api.fixture.service.count("GET", path), 1u);
}

// Built with the generated code; the request's bytes are checked by hand below.
std::string batch_answer(const std::vector<std::vector<std::optional<std::string>>>& arrays) {
  // Each inner vector becomes one MetadataItemArray, each element one entry, and a nullopt element
  // leaves out the data field. Every entry carries a URI other than the one asked for, so the
  // cases show that get_metadata picks by position, not by URI.
  meta::MetadataBatchAnswer answer;
  for (const auto& entries : arrays) {
    meta::MetadataItemArray& array = *answer.add_extended_metadata();
    for (const auto& value : entries) {
      meta::MetadataItemData& data = *array.add_extension_data();
      data.set_uri("spotify:track:other");
      if (value) data.mutable_data()->set_value(*value);
    }
  }
  return answer.SerializeAsString();
}

TEST(SpClientEndpoints, MetadataTakesTheLastEntry) {
  struct MetadataCase {
    std::string name;
    std::string answer;
    std::string value;  // empty: fails
    std::string error;
  };
  // In "several" the last array is {b1, b2}, so b2 is returned. Each failing case names the first
  // level found empty: the list of arrays, then the last array's entries, then the last entry's
  // data.
  const MetadataCase cases[] = {
      {"no arrays", batch_answer({}), "", "expected an entry to exist in extended_metadata"},
      {"an empty array", batch_answer({{}}), "", "expected an entry to exist in extension_data"},
      {"an entry without data", batch_answer({{std::nullopt}}), "", "expected an entry to exist in data"},
      {"several", batch_answer({{"a1", "a2"}, {"b1", "b2"}}), "b2", ""},
      {"the last entry wins even without data before it", batch_answer({{std::nullopt, "x"}}), "x", ""},
      {"not a message", std::string("\x12\x05", 2), "", "invalid encoding of message MetadataBatchAnswer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EndpointFixture api;
    testkit::spclient_route(api.fixture.service, "POST", std::string(kMetadataPath), testkit::answer_bytes(c.answer));
    const SpotifyUri uri = SpotifyUri::with_id(SpotifyUriKind::kTrack, kId);
    Result<std::string> value = api.run(get_metadata(*api.fixture.session, meta::EXTENSION_KIND_TRACK, uri));
    const auto sent = api.fixture.service.requests("POST", kMetadataPath);
    ASSERT_EQ(sent.size(), 1u);
    // One item with one query of kind 10, written by hand.
    const std::string uri_text = "spotify:track:" + kId.to_base62();
    // Pinning the length makes a change in the URI text fail here, rather than only as a mismatch
    // in the hand-written body.
    ASSERT_EQ(uri_text.size(), 36u);
    EXPECT_EQ(sent[0].body, std::string("\x12\x2a\x0a\x24", 4) + uri_text + std::string("\x12\x02\x08\x0a", 4));
    EXPECT_EQ(sent[0].header("content-type"), "application/x-protobuf");
    EXPECT_TRUE(std::regex_match(sent[0].target, std::regex(escaped(kMetadataPath) + "\\?" + std::string(kMetrics))));
    if (c.error.empty()) {
      ASSERT_TRUE(value.has_value()) << value.error().text();
      EXPECT_EQ(*value, c.value);
      continue;
    }
    ASSERT_FALSE(value.has_value());
    // A parse failure and a missing entry both end as FailedPrecondition; only the text tells them
    // apart.
    EXPECT_EQ(value.error().kind(), ErrorKind::kFailedPrecondition);
    EXPECT_EQ(value.error().error().text(), c.error);
  }
}

TEST(SpClientEndpoints, ExpectedEntryNamesTheEntry) {
  const Error error = spclient_error(SpClientError::kExpectedEntry, "data");
  // ExpectedEntry's diagnostic shows its entry name quoted, while NoData, which takes no name,
  // shows only the variant.
  EXPECT_EQ(error.diagnostic(), "Error { kind: FailedPrecondition, error: ExpectedEntry(\"data\") }");
  EXPECT_EQ(spclient_error(SpClientError::kNoData).diagnostic(), "Error { kind: FailedPrecondition, error: NoData }");
}

}  // namespace
}  // namespace qs
