// Trading the authorization code for a token at the token endpoint, asked
// again while the endpoint cannot be reached. The code is good for one use:
// once the request may have reached the server, it is not sent again.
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
  // Failures that is_retried_failure takes are retried after `pause` until
  // `window` has passed.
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
// transport failure that passes with time and came before the request was
// ready to send (a refused connection, a name that did not resolve, a connection,
// tunnel or TLS handshake that failed or timed out). After that the server may
// have taken the code, and a second request would only meet its refusal.
bool is_retried_failure(const Error& failure);

}  // namespace qs::oauth
