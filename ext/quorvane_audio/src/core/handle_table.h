// One table for every object the interface names by handle: channels,
// samples, effects and encoders. Entries are reference-counted: a lookup
// hands out a strong reference, so an object found by one thread stays alive
// while another thread frees its handle; it is released when the last
// reference goes. A freed handle is never found again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "src/core/errors.h"
#include "src/core/lock_order.h"

namespace qa {

enum class HandleType : uint32_t { kFree = 0, kChannel = 1, kSample = 2, kEffect = 3, kEncoder = 4 };

inline constexpr uint32_t kFirstHandle = 0x10001;

class HandleObject {
 public:
  virtual ~HandleObject() = default;
  uint32_t handle() const { return handle_.load(std::memory_order_acquire); }

 private:
  friend class HandleTable;
  std::atomic<uint32_t> handle_{0};
};

class HandleTable {
 public:
  // The process's table; never destroyed (engine threads may use it at exit).
  static HandleTable& instance();

  // Takes the next handle value that is not in use and lists the object
  // under it; the object's handle() is set before anyone can find it.
  Result<uint32_t> insert(HandleType type, std::shared_ptr<HandleObject> object);
  // A strong reference to the object listed as (handle, type), or null.
  std::shared_ptr<HandleObject> find(uint32_t handle, HandleType type);
  template <class T>
  std::shared_ptr<T> find_as(uint32_t handle, HandleType type) {
    return std::static_pointer_cast<T>(find(handle, type));
  }
  // Unlists the handle, whatever its type. The object lives on while
  // references to it exist.
  void remove(uint32_t handle);
  // The first object of `type` that `match` accepts. `match` runs under the
  // handle lock and must take no other lock.
  std::shared_ptr<HandleObject> find_first(HandleType type,
                                           const std::function<bool(HandleObject&)>& match);
  // Runs `visit` on every object of `type` under the handle lock (no other lock inside).
  void for_each(HandleType type, const std::function<void(HandleObject&)>& visit);

  void set_next_handle_for_testing(uint32_t next);

 private:
  struct Entry {
    HandleType type;
    std::shared_ptr<HandleObject> object;
  };
  std::unordered_map<uint32_t, Entry> entries_ QUORVANE_GUARDED_BY(handle_lock);
  uint32_t next_ QUORVANE_GUARDED_BY(handle_lock) = kFirstHandle;
};

}  // namespace qa
