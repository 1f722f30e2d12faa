// Lowercase hexadecimal text of bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qs {

// Two lowercase hex digits per byte, high nibble first.
std::string base16_encode(std::span<const std::uint8_t> bytes);

}  // namespace qs
