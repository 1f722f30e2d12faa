/*
 * Hands out access-point, dealer and spclient endpoints by kind from queues held under `mutex_`.
 * When any queue is empty, resolve first refreshes: it fetches the resolve service's answer, and
 * apply_answer builds fresh queues from that answer or its failure, the configured fallbacks and
 * the port filter. It then swaps them in whole and takes the front endpoint of the requested kind.
 * Coroutines keep a shared_ptr to the resolver and an upgraded Session alive for their whole run.
 */
#include "session/core/ap_resolver.h"

#include <asio/this_coro.hpp>

#include <fmt/format.h>

#include "base/service_endpoints.h"
#include "session/core/component_log.h"
#include "session/http/http_client.h"

namespace qs {
namespace {

// One request asks for all three kinds.
constexpr std::string_view kResolveQuery = "/?type=accesspoint&type=dealer&type=spclient";

// An absent fallback gives an empty list.
std::vector<std::string> listed(const std::optional<std::string>& fallback) {
  if (!fallback) return {};
  return {*fallback};
}

ApResolveData fallback_data(const ServiceEndpoints& endpoints) {
  return ApResolveData{listed(endpoints.fallback_accesspoint), listed(endpoints.fallback_dealer),
                       listed(endpoints.fallback_spclient)};
}

// A failure from base_url or the HTTP request is returned in the Result; refresh still passes that
// failed answer to apply_answer.
asio::awaitable<Result<ApResolveData>> fetch_answer(const Session& session) {
  QS_CO_TRY_ASSIGN(std::string base, session.options().endpoints.base_url(ServiceHost::kResolve));
  HttpRequest request;
  request.method = "GET";
  request.uri = base + std::string(kResolveQuery);
  QS_CO_TRY_ASSIGN(std::string body, co_await session.http_client().request_body(std::move(request)));
  co_return parse_resolve_answer(body);
}

// Lets the non-coroutine `resolve` return an awaitable that yields an error.
asio::awaitable<Result<ApEndpoint>> failed(Error error) { co_return fail(std::move(error)); }

bool cancelled(asio::cancellation_state state) { return state.cancelled() != asio::cancellation_type::none; }

}  // namespace

ApResolver::ApResolver(SessionWeak session) : session_(std::move(session)) { log_component_new("ApResolver"); }

ApResolver::~ApResolver() { log_component_drop("ApResolver"); }

// An explicit port wins; behind a proxy only port 443 is kept; otherwise no filter applies.
std::optional<std::uint16_t> ApResolver::port_filter(const SessionConfig& config) {
  if (config.access_point_port) return config.access_point_port;
  if (config.proxy) return 443;
  return std::nullopt;
}

// A refresh is needed when any one kind is empty, even if the requested kind still has entries.
bool ApResolver::needs_refresh() const {
  quorvane::MutexLock lock(mutex_);
  return queues_.any_empty();
}

// Not a coroutine, so the session is upgraded when resolve is called, not when the result is
// awaited.
asio::awaitable<Result<ApEndpoint>> ApResolver::resolve(std::string kind) {
  // The frame keeps the resolver and its session: both outlive the call.
  auto session = session_.upgrade();
  if (!session) return failed(std::move(session).error());
  return resolve_in(shared_from_this(), std::move(*session), std::move(kind));
}

asio::awaitable<Result<ApEndpoint>> ApResolver::resolve_in(std::shared_ptr<ApResolver> self, Session session,
                                                           std::string kind) {
  // Read outside any condition: g++ 12 mishandles a co_await there.
  const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
  // Callers that each see an empty queue each fetch, and whichever replaces the queues last wins.
  if (self->needs_refresh()) {
    co_await refresh(self, session);
    // If the refresh was cancelled, the queues are unchanged and an error is returned; otherwise
    // the take below runs even after a failed fetch.
    if (cancelled(cancellation)) co_return fail(Error(ErrorKind::kCancelled, "resolve was cancelled"));
  }
  // This can still fail when the kind is unknown or its new queue is empty.
  co_return self->take(kind);
}

asio::awaitable<void> ApResolver::refresh(std::shared_ptr<ApResolver> self, Session session) {
  const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
  Result<ApResolveData> answer = co_await fetch_answer(session);
  // A request the caller cancelled says nothing about the service.
  if (cancelled(cancellation)) co_return;
  // Fallbacks are read at each refresh, so they reflect the session's current options.
  const ApResolveData fallback = fallback_data(session.options().endpoints);
  const auto filter = port_filter(session.config());
  ApQueues queues;
  apply_answer(queues, answer, fallback, filter);  // logs, so outside the lock
  // Discards whatever remained in the old queues, including kinds that were not empty.
  self->replace_queues(std::move(queues));
}

void ApResolver::replace_queues(ApQueues queues) {
  quorvane::MutexLock lock(mutex_);
  queues_ = std::move(queues);
}

Result<ApEndpoint> ApResolver::take(std::string_view kind) {
  quorvane::MutexLock lock(mutex_);
  std::deque<ApEndpoint>* queue = queues_.find(kind);
  // An unknown kind gives Unimplemented, and a known but empty kind gives Unavailable.
  if (queue == nullptr) {
    return fail(Error(ErrorKind::kUnimplemented, fmt::format("No implementation to resolve access point {}", kind)));
  }
  if (queue->empty()) {
    return fail(Error(ErrorKind::kUnavailable, fmt::format("No access point available for endpoint {}", kind)));
  }
  // Popping hands out each endpoint once; later calls get the next one until the queue empties and
  // a refresh happens.
  ApEndpoint endpoint = std::move(queue->front());
  queue->pop_front();
  return endpoint;
}

}  // namespace qs
