// Hands any bytes to the store as the application's credentials text and
// checks what it keeps: a refused text changes nothing, an accepted one holds
// auth data and reads back from its own JSON to the same credentials.
#include "engine/lifecycle/stored_credentials.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::atomic<std::uint64_t> counter{0};
  qs::StoredCredentials store(counter);
  const std::string before = R"({"username":"x","auth_type":1,"auth_data":"AQ=="})";
  if (!store.set_from_json(before)) std::abort();

  if (!store.set_from_json(text)) {
    if (store.json() != before) std::abort();
  } else if (const auto kept = store.load()) {
    if (kept->auth_data.empty()) std::abort();
    qs::StoredCredentials again(counter);
    if (!again.set_from_json(store.json()) || again.load() != kept) std::abort();
  }
  if (counter.load() != 0) std::abort();
  return 0;
}
