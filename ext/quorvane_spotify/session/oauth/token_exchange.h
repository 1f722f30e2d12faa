// Trading the authorization code for a token at the token endpoint, retried
// while the endpoint cannot be reached.
//
// Threading: blocks the calling thread; the HTTP client runs on a private
// io_context that ends with the call.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "session/http/http_client.h"
#include "session/oauth/oauth_error.h"
#include "session/oauth/oauth_token.h"

namespace qs::oauth {

struct TokenRequest {
  std::string token_url;
  std::string code;
  std::string verifier;
  std::string redirect_uri;
  std::string client_id;
  std::vector<std::string> requested_scopes;
};

struct ExchangeOptions {
  HttpClientOptions http;
  // Transport failures that pass with time (transport_failure.h) are retried
  // after `pause` until `window` has passed.
  std::chrono::milliseconds window = std::chrono::seconds(180);
  std::chrono::milliseconds pause = std::chrono::seconds(1);
};

// "grant_type=authorization_code&code=…&code_verifier=…&redirect_uri=…&client_id=…"
std::string token_request_body(const TokenRequest& request);

// The token, or ExchangeFailed: for an error answer its error and
// error_description, else the failure with its causes. A stop ends the
// retries and the request in flight: the last failure is the answer.
Result<OAuthToken> exchange_code(const TokenRequest& request, const ExchangeOptions& options,
                                 std::stop_token stop = {});

// The error's text, then ": " and each cause's text in order.
std::string error_chain_text(const Error& error);

// Whether a failed token request is sent again while the window lasts: a
// transport failure that passes with time, anywhere among its causes.
bool is_retried_failure(const Error& failure);

}  // namespace qs::oauth
