// Linux has no registry: every key is missing.
#include "session/base/platform/registry.h"

namespace qs::platform {
namespace {

class NoRegistry final : public Registry {
 public:
  std::optional<Key> open_local_machine_key(const char16_t*) override { return std::nullopt; }
  RegistryQuery query_value(Key, const char16_t*, std::span<std::uint8_t>) override {
    return {RegistryStatus::NotFound, 0};
  }
  void close_key(Key) override {}
};

}  // namespace

Registry& system_registry() {
  static NoRegistry* registry = new NoRegistry();
  return *registry;
}

}  // namespace qs::platform
