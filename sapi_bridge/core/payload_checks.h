// Checks of request payloads, made before a command does anything.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::bridge {

// The protocol string whose u32 byte count starts at `offset`; the payload must
// end exactly after its bytes. nullopt when the payload breaks that rule.
std::optional<std::string_view> ReadFinalString(std::span<const std::uint8_t> payload,
                                                  std::size_t offset);

// A text of a request converted for the engine: the empty text stays empty; any
// other text must hold no NUL byte and be valid UTF-8, else nullopt.
std::optional<std::u16string> ConvertRequestText(std::string_view utf8);

}  // namespace quorvane::bridge
