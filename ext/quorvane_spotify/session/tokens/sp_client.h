// SpClient: the session's client of the service's HTTP API. This file holds
// its record (the kept API access point, the request strategy, the kept client
// token) and the client-token exchange; the request path builds on it.
//
//   std::shared_ptr<SpClient> client = session.spclient();
//   Result<std::string> token = co_await client->client_token();
//
// client_token answers the kept token while it is fresh, else asks the
// service, solving up to three hash-cash challenges. Errors: the transport's
// error unchanged; FailedPrecondition for an answer that does not parse,
// "No challenges found", "Unable to decode hash cash challenge: ...",
// "Unable to solve any of 3 hash cash challenges", "No client token response
// type"; Unimplemented "Unknown client token response type: RESPONSE_UNKNOWN".
// A failed call keeps nothing.
//
// Threading: every member may be called from any thread. One mutex guards
// the record and is held only to copy a value in or out; two callers that
// find no token each run a full exchange and the last one kept stays.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/mutex.h"
#include "base/platform/platform.h"
#include "client_token.pb.h"
#include "session/core/session.h"
#include "session/tokens/token.h"

namespace qs {

// The most tries of one request.
struct RequestStrategy {
  std::uint32_t try_times = 10;
};

struct ApiAccessPoint {
  std::string host;
  std::uint16_t port = 0;
};

class SpClient {
 public:
  // `registry` gives the operating-system texts of the client-token request.
  explicit SpClient(SessionWeak session, platform::Registry& registry = platform::system_registry());
  ~SpClient();  // "drop SpClient"
  SpClient(const SpClient&) = delete;
  SpClient& operator=(const SpClient&) = delete;

  asio::awaitable<Result<std::string>> client_token();
  // POSTs `request` to the client-token endpoint; the answer's body.
  asio::awaitable<Result<std::string>> client_token_request(const clienttoken::ClientTokenRequest& request);

  // The kept client token; one found expired is dropped first.
  std::optional<Token> kept_client_token();
  void store_client_token(Token token);

  std::optional<ApiAccessPoint> accesspoint() const;
  void set_accesspoint(ApiAccessPoint accesspoint);
  void drop_accesspoint();
  RequestStrategy strategy() const;

 private:
  SessionWeak session_;
  platform::Registry& registry_;
  mutable quorvane::Mutex mutex_;
  std::optional<ApiAccessPoint> accesspoint_ QUORVANE_GUARDED_BY(mutex_);
  RequestStrategy strategy_ QUORVANE_GUARDED_BY(mutex_);
  std::optional<Token> client_token_ QUORVANE_GUARDED_BY(mutex_);
};

}  // namespace qs
