/*
 * The process-wide handle table. insert assigns the next unused value and sets the object's
 * handle, find and find_as look an object up by value and type, and remove unlists it. find_first
 * and for_each scan by type. Every method that touches the map or the counter holds handle_lock,
 * the innermost lock, so callbacks passed to the scans must take no lock.
 */
#include "src/core/handle_table.h"

namespace qa {

HandleTable& HandleTable::instance() {
  static HandleTable* table = new HandleTable();
  return *table;
}

Result<uint32_t> HandleTable::insert(HandleType type, std::shared_ptr<HandleObject> object) {
  quorvane::MutexLock guard(handle_lock);
  // After 0xFFFFFFFF the counter starts again at 0x10001; values still in use
  // are skipped so a live handle is never handed out twice.
  uint32_t handle = next_;
  // Example: with next_ at 0xFFFFFFFF and that value in use, the loop wraps to 0x10001, and goes
  // on to 0x10002 if that is taken too.
  while (entries_.contains(handle)) {
    handle = handle == 0xFFFFFFFFu ? kFirstHandle : handle + 1;
  }
  next_ = handle == 0xFFFFFFFFu ? kFirstHandle : handle + 1;
  object->handle_.store(handle, std::memory_order_release);
  entries_.emplace(handle, Entry{type, std::move(object)});
  return handle;
}

std::shared_ptr<HandleObject> HandleTable::find(uint32_t handle, HandleType type) {
  // An object that is not yet listed reports handle() 0, so 0 is refused without taking the lock.
  if (handle == 0) return nullptr;
  quorvane::MutexLock guard(handle_lock);
  auto it = entries_.find(handle);
  // A handle listed under another type counts as not found.
  if (it == entries_.end() || it->second.type != type) return nullptr;
  return it->second.object;
}

void HandleTable::remove(uint32_t handle) {
  std::shared_ptr<HandleObject> released;  // destroyed after the lock is left
  quorvane::MutexLock guard(handle_lock);
  auto it = entries_.find(handle);
  if (it == entries_.end()) return;
  released = std::move(it->second.object);
  entries_.erase(it);
}

std::shared_ptr<HandleObject> HandleTable::find_first(
    HandleType type, const std::function<bool(HandleObject&)>& match) {
  quorvane::MutexLock guard(handle_lock);
  for (auto& [handle, entry] : entries_) {
    if (entry.type == type && match(*entry.object)) return entry.object;
  }
  return nullptr;
}

void HandleTable::for_each(HandleType type, const std::function<void(HandleObject&)>& visit) {
  quorvane::MutexLock guard(handle_lock);
  for (auto& [handle, entry] : entries_) {
    if (entry.type == type) visit(*entry.object);
  }
}

void HandleTable::set_next_handle_for_testing(uint32_t next) {
  quorvane::MutexLock guard(handle_lock);
  next_ = next;
}

}  // namespace qa
