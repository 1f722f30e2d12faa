// The narrow registry layer the client identity reads the operating-system
// version through: open a key under the local-machine root, query a value,
// close the key. Names are NUL-terminated UTF-16 texts. Windows answers from
// its registry; other systems have none and answer "not found".
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace qs::platform {

enum class RegistryStatus {
  Success,   // the value's bytes were written; byte_count says how many
  MoreData,  // the buffer is too small; byte_count is the size needed
  NotFound,
  Failure,
};

struct RegistryQuery {
  RegistryStatus status;
  std::uint32_t byte_count;
};

class Registry {
 public:
  using Key = std::uintptr_t;

  virtual ~Registry() = default;
  // Opens HKEY_LOCAL_MACHINE\<path> for reading; absent on any failure.
  virtual std::optional<Key> open_local_machine_key(const char16_t* path) = 0;
  // Reads the value's bytes into `buffer`, whatever the value's type.
  virtual RegistryQuery query_value(Key key, const char16_t* name, std::span<std::uint8_t> buffer) = 0;
  virtual void close_key(Key key) = 0;
};

// The registry of this system (process-wide, never destroyed).
Registry& system_registry();

}  // namespace qs::platform
