// The ProductInfo document as the access point sends it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "session/core/product_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto attributes = qs::parse_product_info(std::string_view(reinterpret_cast<const char*>(data), size));
  if (attributes) (void)qs::attribute_listing(*attributes);
  return 0;
}
