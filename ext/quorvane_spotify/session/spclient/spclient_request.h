// Every request to the service's HTTP API goes through spclient_request: it
// finds the API host (resolved once through the session's ApResolver, then
// kept), adds the query parameters the service expects, the login5 bearer
// token and the client token, sends through the session's HttpClient and
// retries transient failures.
//
//   Result<std::string> body = co_await spclient_request(session, "GET", "/playlist/v2/playlist/" + id, {}, {});
//
// One request makes at most 10 tries (SpClient's strategy). Only a failed
// exchange of kind Unavailable or DeadlineExceeded (408, 504, 421, 451, 500,
// 503, a transport failure that passes with time) is tried again, at once;
// after every third failed try the kept host is dropped, so the next try
// resolves another. Errors, none retried: the resolver's error; the login5
// token's error; InvalidArgument "failed to parse header value" for a token
// that cannot be a header value (nothing is sent); the HttpClient's errors
// (the status table, 429 answers, a refusal of its budget). A client token
// that cannot be had is logged and the request goes out without it.
//
// Cancellation: every wait honours asio cancellation (a `||` time limit, a
// bound slot); the running exchange then stops and the request ends with
// Cancelled, without a further try.
//
// Threading: may run on any executor, any number at once; the request keeps
// its Session for its whole run.
#pragma once

#include <asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "session/core/session.h"
#include "session/http/http_message.h"
#include "session/spclient/request_options.h"
#include "session/tokens/sp_client.h"

namespace qs {

// The kept API access point, else the next "spclient" endpoint of the
// session's ApResolver, which is then kept ("Resolved "host:port" as spclient
// access point" at info).
asio::awaitable<Result<ApiAccessPoint>> get_accesspoint(Session session);
// "https://host:port" of get_accesspoint.
asio::awaitable<Result<std::string>> base_url(Session session);
// Drops the kept access point; the next request resolves another.
void flush_accesspoint(const Session& session);

// Whether a failed exchange of this kind is tried again (while tries are
// left): Unavailable or DeadlineExceeded.
bool is_tried_again(ErrorKind kind);

// "&" when `url` already holds a '?', else "?".
std::string_view next_query_separator(std::string_view url);

// `endpoint` is a path with an optional query, beginning with "/"; an empty
// `body` sends none. Caller headers replace headers of the same name (such as
// "content-length"). The body of a 2xx answer.
asio::awaitable<Result<std::string>> spclient_request(Session session, std::string method, std::string endpoint,
                                                      HttpHeaders headers, std::string body,
                                                      RequestOptions options = {});

}  // namespace qs
