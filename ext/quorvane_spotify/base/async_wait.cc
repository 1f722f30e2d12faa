/*
 * Ties parked waits to the lifetime of their execution context. ParkedWaits::of looks up, through
 * asio's service registry, one ParkedWaitsService per context, created on first use, and returns
 * its shared registry. Waits add themselves when started and remove themselves when completed,
 * dropped or destroyed. On context shutdown the service marks the registry shut down and abandons
 * each wait still alive, dropping its handler uncalled.
 */
#include "base/async_wait.h"

#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/query.hpp>

namespace qs::kit_detail {
namespace {

// Lets a context's shutdown reach the waits parked on its executors.
class ParkedWaitsService final : public asio::execution_context::service {
 public:
  using key_type = ParkedWaitsService;
  static inline asio::execution_context::id id;

  explicit ParkedWaitsService(asio::execution_context& context)
      : service(context), waits_(std::make_shared<ParkedWaits>()) {}

  const std::shared_ptr<ParkedWaits>& waits() const { return waits_; }

 private:
  void shutdown() override { waits_->abandon_all(); }

  std::shared_ptr<ParkedWaits> waits_;
};

}  // namespace

std::shared_ptr<ParkedWaits> ParkedWaits::of(const asio::any_io_executor& executor) {
  asio::execution_context& context = asio::query(executor, asio::execution::context);
  return asio::use_service<ParkedWaitsService>(context).waits();
}

bool ParkedWaits::add(const std::shared_ptr<Parked>& wait) {
  quorvane::MutexLock lock(mutex_);
  // After shutdown the wait is not registered, since nothing would abandon it later.
  if (shut_down_) return false;
  waits_.emplace(wait.get(), wait);
  return true;
}

void ParkedWaits::remove(const Parked* wait) {
  quorvane::MutexLock lock(mutex_);
  waits_.erase(wait);
}

void ParkedWaits::abandon_all() {
  std::unordered_map<const Parked*, std::weak_ptr<Parked>> waits;
  {
    quorvane::MutexLock lock(mutex_);
    shut_down_ = true;
    // Swapping out under the lock lets abandon run unlocked, because abandoning may re-enter
    // remove.
    waits.swap(waits_);
  }
  // Dropping a handler may end a coroutine whose locals wake or end other waits.
  for (auto& [key, weak] : waits) {
    if (std::shared_ptr<Parked> wait = weak.lock()) wait->abandon();
  }
}

}  // namespace qs::kit_detail
