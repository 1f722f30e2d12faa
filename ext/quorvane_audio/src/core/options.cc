/*
 * Keeps option values in one pair of tables that is never destroyed. Integers are relaxed atomics,
 * read and written without a lock. Texts are owned strings, swapped in and copied out under
 * text_lock. An id out of range makes a setter fail and reads as empty.
 */
#include "src/core/options.h"

#include <array>
#include <atomic>

#include "common/mutex.h"

namespace qa {
namespace {

struct OptionTables {
  std::array<std::atomic<uint32_t>, kOptionCount> integers{};
  quorvane::Mutex text_lock;  // a leaf of the lock order: nothing is taken inside it
  std::array<std::optional<std::string>, kOptionCount> texts QUORVANE_GUARDED_BY(text_lock);
};

OptionTables& tables() {
  static OptionTables* t = new OptionTables();
  return *t;
}

}  // namespace

bool set_integer_option(uint32_t id, uint32_t value) {
  if (id >= kOptionCount) return false;
  tables().integers[id].store(value, std::memory_order_relaxed);
  return true;
}

std::optional<uint32_t> integer_option(uint32_t id) {
  if (id >= kOptionCount) return std::nullopt;
  return tables().integers[id].load(std::memory_order_relaxed);
}

bool set_text_option(uint32_t id, const char* text) {
  if (id >= kOptionCount) return false;
  std::optional<std::string> copy;
  if (text != nullptr) copy.emplace(text);
  OptionTables& t = tables();
  quorvane::MutexLock guard(t.text_lock);
  // The swap moves the old text into copy, which is destroyed after the guard, so the old text is
  // freed once the lock is left.
  t.texts[id].swap(copy);
  return true;
}

std::string text_option(uint32_t id) {
  if (id >= kOptionCount) return {};
  OptionTables& t = tables();
  quorvane::MutexLock guard(t.text_lock);
  const auto& text = t.texts[id];
  return text ? *text : std::string();
}

uint32_t network_timeout_ms() {
  // kOptionNetTimeout is below kOptionCount, so the optional always holds a value.
  uint32_t value = *integer_option(kOptionNetTimeout);
  return value == 0 ? 15000 : value;
}

}  // namespace qa
