/*
 * Tests typed_search against a loopback FakeHttpServer standing in for the partner API and a fake
 * session standing in for the tokens and the search context. They check the exact request sent and
 * how each answer status, exchange failure and token failure divides between the web rows, the
 * fallback's rows, and none with latch lines. pathfinder_rows is also checked directly against
 * many answer shapes. Each case builds a fresh SearchFixture, so latch, log and scripted replies
 * never carry over from one case to the next.
 */
#include "engine/queries/typed_search.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json_string.h"
#include "base/url_encoding.h"
#include "engine/queries/pathfinder_answer.h"
#include "engine/testkit/catalogue_records.h"
#include "engine/testkit/query_fixture.h"
#include "fake_http_server.h"

namespace qs {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::FakeHttpServer;
using quorvane::testing::ScriptedResponse;
using testkit::FakeReply;
using testkit::FakeSession;
using testkit::item_uri;
using testkit::QueryFixture;
using testkit::reply_with;
using Lines = std::vector<std::string>;
using Rows = std::vector<SearchRowRecord>;

// Rows are compared through their text form, so a mismatch prints readable strings.
std::string rows_text(const Rows& rows) { return search_rows_text(rows); }

// A fixture whose partner API is a loopback server, and whose search context
// (the fallback) lists one track.
struct SearchFixture : QueryFixture {
  // The fallback track has no artist, an album with item id 1 and 1500 ms; the scripted context
  // holds one page with only that track, so a fallback answer is exactly fallback_rows().
  SearchFixture() {
    catalogue->add_track(fallback_uri, testkit::track_record("Fallback", {},
                                                             testkit::Named{testkit::item_id("album", 1), "Album"}, 1500));
    Context context;
    context.pages.push_back(ContextPage{{ContextTrack{fallback_uri}}});
    session->script_context(reply_with<Context>(context));
  }

  PartnerApi api() { return PartnerApi{http, server.url("")}; }
  std::optional<Rows> search(const std::string& query, std::uint64_t limit = 20) {
    return run(typed_search(context(), api(), query, limit));
  }
  // The track's title becomes the name; with no artist, sub and artist_uri are empty; the album
  // URI is kept but not its name.
  Rows fallback_rows() const {
    return {SearchRowRecord{"track", fallback_uri, "Fallback", "", "", item_uri("album", 1), 1500}};
  }

  // Members are initialised before the constructor body runs, so the constructor can already read
  // this URI.
  const std::string fallback_uri = item_uri("track", 1);
  FakeHttpServer server;
  std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>();
};

// The reason set here is what the server sends; the code's log line does not use it.
ScriptedResponse answer(int status, const char* reason, std::string body) {
  ScriptedResponse response;
  response.status = status;
  response.reason = reason;
  response.body = std::move(body);
  return response;
}

// A search object with no groups: zero rows, which typed_search returns without asking the
// fallback.
const char kNoGroups[] = R"({"data":{"searchV2":{}}})";

TEST(TypedSearch, SendsTheStoredQueryWithTheSessionsTokens) {
  SearchFixture f;
  f.server.enqueue(answer(200, "OK", kNoGroups));

  const auto rows = f.search("word");

  ASSERT_TRUE(rows.has_value());
  EXPECT_TRUE(rows->empty());
  const auto requests = f.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The form-encoded operation name, the variables object with limit and numberOfTopResults both
  // equal to the limit of 20, offset 0 and the search term, and the persisted-query extension.
  const std::string expected =
      "/pathfinder/v1/query?operationName=searchDesktop&variables="
      "%7B%22includeAudiobooks%22%3Atrue%2C%22limit%22%3A20%2C%22numberOfTopResults%22%3A20%2C%22offset%22%3A0%"
      "2C%22searchTerm%22%3A%22word%22%7D&extensions="
      "%7B%22persistedQuery%22%3A%7B%22sha256Hash%22%3A%22d9f785900f0710b31c07818d617f4f7600c1e21217e80f5b043d1e"
      "78d74e6026%22%2C%22version%22%3A1%7D%7D";
  // Checks the length of the literal itself, since its pieces are split across lines.
  EXPECT_EQ(expected.size(), 353u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, expected);
  // These are the fake session's tokens when the fixture scripts none.
  EXPECT_EQ(requests[0].header("authorization"), "Bearer login5-token");
  EXPECT_EQ(requests[0].header("client-token"), "client-token");
  EXPECT_EQ(requests[0].header("app-platform"), "WebPlayer");
  EXPECT_EQ(requests[0].body, "");
  // No fallback for an answer that has a search object.
  EXPECT_EQ(f.session->calls(FakeSession::kContext), 0);
}

struct TermCase {
  std::string query;
  std::string encoded_term;  // searchTerm's value inside the encoded variables
};

// Each term is first escaped as a JSON string and then form-encoded: a space becomes "+", an
// escaped quote becomes %5C%22, UTF-8 bytes are percent-encoded as they are, and the reserved
// characters ?#&=+ are encoded too.
const TermCase kTermCases[] = {
    {"two words", "%22two+words%22"},
    {"say \"hi\"", "%22say+%5C%22hi%5C%22%22"},
    {"\xC3\xA9t\xC3\xA9", "%22%C3%A9t%C3%A9%22"},
    {" ?#&=+ ", "%22+%3F%23%26%3D%2B+%22"},
};

TEST(TypedSearch, TheQueryGoesIntoSearchTermAsGiven) {
  for (const auto& c : kTermCases) {
    SCOPED_TRACE(c.query);
    // Builds the target directly with limit 5, without any request.
    const std::string target = pathfinder_target(c.query, 5);
    EXPECT_NE(target.find("%22searchTerm%22%3A" + c.encoded_term + "%7D&extensions="), std::string::npos);
    // Decoding the query part must give three pairs; the second is the variables JSON, compared
    // against append_json_string so the check holds for any encoding of the term.
    const FormPairs pairs = form_decode(target.substr(target.find('?') + 1));
    ASSERT_EQ(pairs.size(), 3u);
    std::string term;
    append_json_string(term, c.query);
    EXPECT_EQ(pairs[1].second,
              R"({"includeAudiobooks":true,"limit":5,"numberOfTopResults":5,"offset":0,"searchTerm":)" + term + "}");
  }
}

// What the web query's answer makes of a typed search.
struct StatusCase {
  const char* name;
  ScriptedResponse response;
  Lines lines;
  bool fallback;  // the rows are the fallback's; else no result at all
};

// Non-2xx statuses other than 401 are logged and then fall back; 401 also reaches the latch and
// gives none; 200 answers without a search object fall back without a line.
std::vector<StatusCase> status_cases() {
  return {
      {"404", answer(404, "Not Found", "{}"), {"[spotify] search via pathfinder: HTTP 404 Not Found"}, true},
      {"503", answer(503, "Busy", ""), {"[spotify] search via pathfinder: HTTP 503 Service Unavailable"}, true},
      {"599", answer(599, "Odd", ""), {"[spotify] search via pathfinder: HTTP 599 <unknown status code>"}, true},
      {"401",
       answer(401, "Unauthorized", ""),
       {"[spotify] search via pathfinder: HTTP 401 Unauthorized",
        "[spotify] network problem: pathfinder: token expired"},
       false},
      {"searchV2 null", answer(200, "OK", R"({"data":{"searchV2":null}})"), {}, true},
      {"no data", answer(200, "OK", R"({"errors":[]})"), {}, true},
      {"not JSON", answer(200, "OK", "<html>"), {}, true},
  };
}

TEST(TypedSearch, AnswersAndTheirFallback) {
  for (const StatusCase& c : status_cases()) {
    SCOPED_TRACE(c.name);
    SearchFixture f;
    f.server.enqueue(c.response);

    const auto rows = f.search("word");

    // Latch reports show up in the log with the "[spotify] network problem: " prefix, after the
    // status line.
    EXPECT_EQ(f.log.lines(), c.lines);
    // A single request in every case: nothing is retried within one search.
    EXPECT_EQ(f.server.request_count(), 1u);
    if (c.fallback) {
      ASSERT_TRUE(rows.has_value());
      EXPECT_EQ(rows_text(*rows), rows_text(f.fallback_rows()));
    } else {
      // Here the latch was set by the 401, so none comes back.
      EXPECT_EQ(rows, std::nullopt);
      // The latch is set: the fallback gives nothing without asking.
      EXPECT_EQ(f.session->calls(FakeSession::kContext), 0);
    }
  }
}

// Exchanges that fail on the way: network problems, no fallback request.
struct ExchangeFailureCase {
  const char* name;
  std::function<void(SearchFixture&)> arrange;
  std::string line_start;
};

// Both failures reach the latch, so none of these cases falls back.
std::vector<ExchangeFailureCase> exchange_failure_cases() {
  return {
      {"the head comes after the limit",
       [](SearchFixture& f) {
         f.request_limit = 300ms;
         ScriptedResponse slow = answer(200, "OK", kNoGroups);
         // The 3 s head delay is far past the 300 ms limit, yet the line names 8 s, the constant
         // quoted by the message.
         slow.head_delay = 3s;
         f.server.enqueue(slow);
       },
       "[spotify] network problem: pathfinder: no answer after 8 s"},
      {"the body is cut",
       [](SearchFixture& f) {
         // 4000 spaces cut after 100 bytes make the body read fail once the head has arrived; the
         // error text varies, so only its start is checked.
         ScriptedResponse cut = answer(200, "OK", std::string(4000, ' '));
         cut.cut_after = 100;
         f.server.enqueue(cut);
       },
       "[spotify] network problem: pathfinder: "},
  };
}

TEST(TypedSearch, ExchangeFailuresAreNetworkProblems) {
  for (const auto& c : exchange_failure_cases()) {
    SCOPED_TRACE(c.name);
    SearchFixture f;
    c.arrange(f);
    EXPECT_EQ(f.search("word"), std::nullopt);
    const Lines lines = f.log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, c.line_start.size()), c.line_start) << lines[0];
    // Because the latch is set, the fallback does not ask the session.
    EXPECT_EQ(f.session->calls(FakeSession::kContext), 0);
  }
}

TEST(TypedSearch, AClosedPortIsANetworkProblem) {
  SearchFixture f;
  std::string closed;
  {
    FakeHttpServer gone;
    closed = gone.url("");
  }
  const auto rows = f.run(typed_search(f.context(), PartnerApi{f.http, closed}, "word", 20));
  EXPECT_EQ(rows, std::nullopt);
  const Lines lines = f.log.lines();
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 returning 0 is a starts-with check; the connection failure passes with
  // time, so it reaches the latch.
  EXPECT_EQ(lines[0].rfind("[spotify] network problem: pathfinder: Service unavailable { ", 0), 0u) << lines[0];
}

// The token requests before the web query.
struct TokenCase {
  const char* name;
  FakeReply<std::string> login5;
  FakeReply<std::string> client_token;
  Lines lines;
  bool fallback;
};

FakeReply<std::string> token(std::string text) { return reply_with<std::string>(std::move(text)); }
FakeReply<std::string> failing(ErrorKind kind) {
  FakeReply<std::string> reply;
  reply.error = kind;
  return reply;
}

// Plain failures such as not found or permission denied are only logged and fall back; unavailable
// and deadline exceeded are network problems, which set the latch and give none.
std::vector<TokenCase> token_cases() {
  return {
      {"login5 plain failure", failing(ErrorKind::kNotFound), token("c"),
       {"[spotify] login5 token: Requested entity was not found { fake session }"}, true},
      {"login5 network problem", failing(ErrorKind::kUnavailable), token("c"),
       {"[spotify] network problem: login5 token: Service unavailable { fake session }"}, false},
      {"client-token plain failure", token("l"), failing(ErrorKind::kPermissionDenied),
       {"[spotify] client-token: Permission denied { fake session }"}, true},
      {"client-token network problem", token("l"), failing(ErrorKind::kDeadlineExceeded),
       {"[spotify] network problem: client-token: Deadline expired before operation could complete { fake session }"},
       false},
      // The client refuses a header value with a line break: nothing is sent,
      // and a refused request is not a network problem.
      {"a token that would inject a header", token("l\r\nx-injected: 1"), token("c"), {}, true},
  };
}

TEST(TypedSearch, TokenFailures) {
  for (const TokenCase& c : token_cases()) {
    SCOPED_TRACE(c.name);
    SearchFixture f;
    f.session->script_login5(c.login5);
    f.session->script_client_token(c.client_token);

    const auto rows = f.search("word");

    // No case reaches the server: a token failure stops before the request, and the injected
    // header is refused inside the client.
    EXPECT_EQ(f.server.request_count(), 0u);
    EXPECT_EQ(f.log.lines(), c.lines);
    if (c.fallback) {
      ASSERT_TRUE(rows.has_value());
      EXPECT_EQ(rows_text(*rows), rows_text(f.fallback_rows()));
    } else {
      EXPECT_EQ(rows, std::nullopt);
    }
  }
}

TEST(TypedSearch, NothingIsAskedWhileTheLatchIsSet) {
  SearchFixture f;
  // Sets the latch beforehand; clearing the log drops the line this report writes, so the check
  // below sees only what the search logs.
  f.latch->report("earlier");
  f.log.clear();
  EXPECT_EQ(f.search("word"), std::nullopt);
  // Not even the login5 token is asked for: nothing is asked while the latch is set.
  EXPECT_EQ(f.session->calls(FakeSession::kLogin5), 0);
  EXPECT_EQ(f.server.request_count(), 0u);
  EXPECT_EQ(f.log.lines(), Lines{});
}

// Answers and the rows they give, at the limit `limit`.
struct AnswerCase {
  const char* name;
  std::string answer;
  std::uint64_t limit;
  std::optional<Rows> rows;
};

// Wraps group members in the data.searchV2 object pathfinder_rows looks for.
std::string search_object(const std::string& members) { return R"({"data":{"searchV2":{)" + members + "}}}"; }

std::vector<AnswerCase> answer_cases() {
  const std::string track_a = R"({"item":{"data":{"uri":"t:a","name":"A","artists":{"items":[)"
                              R"({"uri":"ar:1","profile":{"name":"One"}},{"profile":{}},{"profile":{"name":"Two"}}]},)"
                              R"("albumOfTrack":{"uri":"al:1"},"duration":{"totalMilliseconds":215000}}}})";
  // Rows come in a fixed group order: tracks, artists, albums, playlists, audiobooks, podcasts.
  // The budget of limit elements counts skipped elements too: with limit 2 and items {}, t:a, t:b,
  // the empty element and t:a use it up, so t:b is never read.
  return {
      {"a track with its artists, album and duration", search_object(R"("tracksV2":{"items":[)" + track_a + "]}"), 20,
       Rows{{"track", "t:a", "A", "One, Two", "ar:1", "al:1", 215000}}},
      {"skipped elements spend the budget",
       search_object(R"("tracksV2":{"items":[{},{"item":{"data":{"uri":"t:a"}}},{"item":{"data":{"uri":"t:b"}}}]})"), 2,
       Rows{{"track", "t:a", "", "", "", "", 0}}},
      {"durations that are not non-negative integers",
       search_object(R"("tracksV2":{"items":[)"
                     R"({"item":{"data":{"uri":"t:1","duration":{"totalMilliseconds":1.5}}}},)"
                     R"({"item":{"data":{"uri":"t:2","duration":{"totalMilliseconds":-3}}}},)"
                     R"({"item":{"data":{"uri":"t:3","duration":{"totalMilliseconds":"9"}}}},)"
                     R"({"item":{"data":{"uri":"t:4","duration":{"totalMilliseconds":4294967301}}}}]})"),
       20,
       Rows{{"track", "t:1", "", "", "", "", 0},
            {"track", "t:2", "", "", "", "", 0},
            {"track", "t:3", "", "", "", "", 0},
            {"track", "t:4", "", "", "", "", 5}}},
      {"every group in its order, whatever the answer's order",
       search_object(R"("podcasts":{"items":[{"data":{"uri":"p:1","name":"Pod","publisher":"Pub"}}]},)"
                     R"("audiobooks":{"items":[{"data":{"uri":"b:1","name":"Book","authorsV2":[{"name":"Author"}]}}]},)"
                     R"("playlists":{"items":[{"data":{"uri":"l:1","name":"List","ownerV2":{"data":{"name":"Owner"}}}}]},)"
                     R"("albumsV2":{"items":[{"data":{"uri":"al:1","name":"Al","artists":{"items":[)"
                     R"({"uri":"ar:1","profile":{"name":"One"}}]}}}]},)"
                     R"("artists":{"items":[{"data":{"uri":"ar:1","profile":{"name":"One"},"name":"ignored"}}]},)"
                     R"("tracksV2":{"items":[{"item":{"data":{"uri":"t:1"}}}]})"),
       20,
       Rows{{"track", "t:1", "", "", "", "", 0},
            {"artist", "ar:1", "One", "", "", "", 0},
            {"album", "al:1", "Al", "One", "ar:1", "", 0},
            {"playlist", "l:1", "List", "Owner", "", "", 0},
            {"audiobook", "b:1", "Book", "Author", "", "", 0},
            {"podcast", "p:1", "Pod", "Pub", "", "", 0}}},
      {"the first present candidate decides, whatever its type",
       search_object(R"("podcasts":{"items":[{"data":{"uri":"p:1","name":"Pod","publisher":{"name":"x"}}},)"
                     R"({"data":{"uri":"p:2","profile":{"name":7},"name":"N","ownerV2":{"data":{"name":5}},"publisher":"Pub"}}]})"),
       20, Rows{{"podcast", "p:1", "Pod", "", "", "", 0}, {"podcast", "p:2", "", "", "", "", 0}}},
      {"an empty or missing uri is skipped and spends the budget",
       search_object(R"("artists":{"items":[{"data":{"uri":""}},{"data":{"name":"x"}},{"data":{"uri":"ar:1"}}]})"), 2,
       Rows{}},
      {"each group has a budget of its own",
       search_object(R"("artists":{"items":[{"data":{"uri":"ar:1"}},{"data":{"uri":"ar:2"}}]},)"
                     R"("playlists":{"items":[{"data":{"uri":"l:1"}},{"data":{"uri":"l:2"}}]})"),
       1, Rows{{"artist", "ar:1", "", "", "", "", 0}, {"playlist", "l:1", "", "", "", "", 0}}},
      {"groups that are not arrays are skipped", search_object(R"("tracksV2":{"items":{}},"artists":[])"), 20, Rows{}},
      {"no groups", search_object(""), 20, Rows{}},
      {"a search object that is not an object", R"({"data":{"searchV2":5}})", 20, Rows{}},
      {"searchV2 null", R"({"data":{"searchV2":null}})", 20, std::nullopt},
      {"no searchV2", R"({"data":{}})", 20, std::nullopt},
      {"data not an object", R"({"data":[1]})", 20, std::nullopt},
      {"not JSON", R"({"data":)", 20, std::nullopt},
  };
}

TEST(PathfinderRows, AnswerShapes) {
  for (const AnswerCase& c : answer_cases()) {
    SCOPED_TRACE(c.name);
    // Parses the answer text directly, with no server or session involved.
    const auto rows = pathfinder_rows(c.answer, c.limit);
    // Presence is compared first, so none and an empty row list count as different results.
    ASSERT_EQ(rows.has_value(), c.rows.has_value());
    if (rows) {
      EXPECT_EQ(rows_text(*rows), rows_text(*c.rows));
    }
  }
}

}  // namespace
}  // namespace qs
