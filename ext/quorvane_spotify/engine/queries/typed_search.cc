/*
 * Runs a search on the partner web API and, when that gives no result, the track search through a
 * search context. exchange() drives one HTTP request through its head and body and sorts how far
 * it got into an Exchange. pathfinder_search first fetches the login5 token and then the client
 * token, runs the exchange under the request time limit, and turns the outcome into rows from
 * pathfinder_rows, or into none with a log line or a latch report. typed_search tries the web
 * query first and converts the fallback's track records only when it gives none; a latch report
 * made first leaves that fallback with nothing.
 */
#include "engine/queries/typed_search.h"

#include <utility>

#include <fmt/format.h>

#include "base/asio_coroutine_warnings.h"
#include "base/error.h"
#include "engine/base/log.h"
#include "engine/queries/library_queries.h"
#include "engine/queries/pathfinder_answer.h"
#include "session/http/http_status.h"
#include "session/http/transport_failure.h"

namespace qs {

namespace {

// How far one exchange got: a failure before the head, a status outside
// 2xx (body unread), a body that could not be read, or the answer's text.
struct Exchange {
  // error is set for kFailed and kUnreadBody; status is 0 for kFailed; body is filled only for
  // kAnswered.
  enum class Outcome : std::uint8_t { kFailed, kRefusedStatus, kUnreadBody, kAnswered };
  Outcome outcome;
  std::optional<Error> error;
  std::uint16_t status = 0;
  std::string body;
};

// The request is handed to the client synchronously, so a request the client refuses, such as one
// with a line break in a header value, ends here as kFailed without reaching the network.
asio::awaitable<Exchange> exchange(std::shared_ptr<HttpClient> http, HttpRequest request) {
  Result<PendingResponse> pending = http->request(std::move(request));
  if (!pending) co_return Exchange{Exchange::Outcome::kFailed, std::move(pending).error(), 0, {}};
  auto heading = pending->response();
  Result<HttpResponse> response = co_await std::move(heading);
  if (!response) co_return Exchange{Exchange::Outcome::kFailed, std::move(response).error(), 0, {}};
  const std::uint16_t status = response->head.status;
  // Only 200..299 go on to read the body; any other status stops after the head, with its code
  // kept for the log line.
  if (status < 200 || status > 299) {
    co_return Exchange{Exchange::Outcome::kRefusedStatus, std::nullopt, status, {}};
  }
  auto reading = response->body.read_all();
  Result<std::string> body = co_await std::move(reading);
  // The status is kept even when the body fails.
  if (!body) co_return Exchange{Exchange::Outcome::kUnreadBody, std::move(body).error(), status, {}};
  co_return Exchange{Exchange::Outcome::kAnswered, std::nullopt, status, std::move(*body)};
}

}  // namespace

SearchRowRecord search_row_from_track_row(TrackRecord row) {
  return SearchRowRecord{
      .kind = "track",
      .uri = std::move(row.uri),
      .name = std::move(row.title),
      .sub = std::move(row.artist),
      .artist_uri = std::move(row.artist_uri),
      .album_uri = std::move(row.album_uri),
      .duration_ms = row.duration_ms,
  };
}

asio::awaitable<std::optional<std::vector<SearchRowRecord>>> pathfinder_search(QueryContext context,
                                                                               PartnerApi api,
                                                                               std::string query,
                                                                               std::uint64_t limit) {
  // Each session_request stops the search at its first failure, so the client token is not asked
  // for when login5 fails; the tests show that plain failures are only logged while network
  // problems reach the latch.
  auto token_request = context.session_request<std::string>("login5 token", context.session->login5_access_token());
  const std::optional<std::string> token = co_await std::move(token_request);
  if (!token) co_return std::nullopt;
  auto client_token_request = context.session_request<std::string>("client-token", context.session->client_token());
  const std::optional<std::string> client_token = co_await std::move(client_token_request);
  if (!client_token) co_return std::nullopt;
  // A missing client gives none without a log line, and typed_search then falls back.
  if (!api.http) co_return std::nullopt;

  HttpRequest request;
  // base_url has no trailing "/" and the target starts with "/pathfinder", so plain concatenation
  // gives one slash.
  request.uri = api.base_url + pathfinder_target(query, limit);
  request.headers = {
      {"authorization", "Bearer " + *token},
      {"client-token", *client_token},
      {"app-platform", "WebPlayer"},
  };
  // The limit covers the whole exchange, body read included; none here means the limit ran out
  // first.
  auto limited = run_with_time_limit(context.request_limit, exchange(api.http, std::move(request)));
  std::optional<Exchange> done = co_await std::move(limited);
  if (!done) {
    // The message quotes kRequestLimitSeconds rather than context.request_limit, so it reads the
    // same even when a test shortens the limit.
    context.latch->report(fmt::format("pathfinder: no answer after {} s", kRequestLimitSeconds));
    co_return std::nullopt;
  }

  switch (done->outcome) {
    case Exchange::Outcome::kFailed:
      // A failure that passes with time is a network problem, which the latch
      // hears; one that lasts, the client's budget and our own cancellation
      // are not.
      if (passes_with_time(*done->error)) context.latch->report("pathfinder: " + done->error->text());
      co_return std::nullopt;
    case Exchange::Outcome::kRefusedStatus: {
      // The phrase comes from the status code, not from the server's reason: a 503 sent as "Busy"
      // logs "Service Unavailable", and an unlisted code such as 599 logs the placeholder.
      std::string_view reason = http_reason_phrase(done->status);
      if (reason.empty()) reason = "<unknown status code>";
      log_line(fmt::format("[spotify] search via pathfinder: HTTP {} {}", done->status, reason));
      // Besides the log line, a 401 is reported to the latch, so the fallback then gives nothing.
      if (done->status == 401) context.latch->report("pathfinder: token expired");
      co_return std::nullopt;
    }
    // A body that cannot be read is always reported to the latch, whatever its error.
    case Exchange::Outcome::kUnreadBody:
      context.latch->report("pathfinder: " + done->error->text());
      co_return std::nullopt;
    case Exchange::Outcome::kAnswered:
      break;
  }
  // pathfinder_rows gives none for answers without a search object, which sends typed_search to
  // the fallback; a search object with no groups gives empty rows, which do not.
  co_return pathfinder_rows(done->body, limit);
}

asio::awaitable<std::optional<std::vector<SearchRowRecord>>> typed_search(QueryContext context, PartnerApi api,
                                                                          std::string query,
                                                                          std::uint64_t limit) {
  // query is copied, not moved, because the fallback still needs it.
  auto web_query = pathfinder_search(context, std::move(api), query, limit);
  std::optional<std::vector<SearchRowRecord>> rows = co_await std::move(web_query);
  // Empty rows count as a result, so the fallback runs only when the web query gives none.
  if (rows) co_return rows;

  auto fallback = search_by_context(std::move(context), std::move(query), limit);
  std::optional<std::vector<TrackRecord>> tracks = co_await std::move(fallback);
  // None from the fallback, for instance while the latch is set, is passed on as none.
  if (!tracks) co_return std::nullopt;
  std::vector<SearchRowRecord> converted;
  converted.reserve(tracks->size());
  for (TrackRecord& track : *tracks) converted.push_back(search_row_from_track_row(std::move(track)));
  co_return converted;
}

}  // namespace qs
