// Golden byte strings laid out piece by piece, as the message tables draw them:
// concat({{0x00, 0x04}, body, {0xA0, 0x01, 0x01}}).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace qs::testkit {

inline std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace qs::testkit
