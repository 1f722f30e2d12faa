// ApResolver: where the session connects. It asks the service's resolve
// endpoint for three lists (access points, dealer hosts, service API hosts),
// keeps each as a queue and hands out one endpoint per call, front first.
// When any queue has run dry the next call asks again; a failed or partial
// answer brings in the fallback hosts (ServiceEndpoints).
//
// Errors of resolve: Unimplemented "No implementation to resolve access point
// <kind>" for a kind other than "accesspoint", "dealer", "spclient";
// Unavailable "No access point available for endpoint <kind>" when the queue
// is empty even after the refresh (a port filter that nothing passes).
// Network, HTTP and JSON failures are logged and replaced by the fallbacks.
//
// Threading: the queues are under the component mutex, never held across the
// request; two callers finding an empty queue may both ask, and each answer
// replaces the queues when it arrives.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/mutex.h"
#include "base/session_config.h"
#include "session/ap/ap_resolve.h"
#include "session/core/session.h"

namespace qs {

class ApResolver : public std::enable_shared_from_this<ApResolver> {
 public:
  explicit ApResolver(SessionWeak session);  // "new ApResolver"
  ~ApResolver();                             // "drop ApResolver"
  ApResolver(const ApResolver&) = delete;
  ApResolver& operator=(const ApResolver&) = delete;

  // The next endpoint of `kind`, refreshing first when any queue is empty.
  asio::awaitable<Result<ApEndpoint>> resolve(std::string kind);

  bool needs_refresh() const;

  // The fixed access-point port, else 443 behind a proxy, else none.
  static std::optional<std::uint16_t> port_filter(const SessionConfig& config);

 private:
  static asio::awaitable<Result<ApEndpoint>> resolve_in(std::shared_ptr<ApResolver> self, Session session,
                                                        std::string kind);
  static asio::awaitable<void> refresh(std::shared_ptr<ApResolver> self, Session session);
  Result<ApEndpoint> take(std::string_view kind);
  void replace_queues(ApQueues queues);

  SessionWeak session_;
  mutable quorvane::Mutex mutex_;
  ApQueues queues_ QUORVANE_GUARDED_BY(mutex_);
};

}  // namespace qs
