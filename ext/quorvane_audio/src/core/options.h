// The two option tables, indexed by option id 0..63: unsigned integers and
// owned texts. Only options 11, 16, 17 and 50 change the engine's behaviour.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qa {

inline constexpr uint32_t kOptionCount = 64;
inline constexpr uint32_t kOptionNetTimeout = 11;
inline constexpr uint32_t kOptionNetAgent = 16;
inline constexpr uint32_t kOptionNetProxy = 17;
inline constexpr uint32_t kOptionNetCaFile = 50;

// False for an id of 64 or above.
bool set_integer_option(uint32_t id, uint32_t value);
std::optional<uint32_t> integer_option(uint32_t id);
// A null text clears the option.
bool set_text_option(uint32_t id, const char* text);
// A copy taken under the options' lock, so a concurrent change cannot free
// the text while it is read; empty when the option is unset.
std::string text_option(uint32_t id);

// Network open and socket time-out in milliseconds: option 11, 15000 when 0.
uint32_t network_timeout_ms();

}  // namespace qa
