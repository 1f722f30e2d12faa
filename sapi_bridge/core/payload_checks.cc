/*
 * Checks payloads before a command acts on them: a final length-prefixed string must end the
 * payload exactly, and request text must be NUL-free, valid UTF-8 that is then converted to
 * UTF-16.
 */
#include "core/payload_checks.h"

#include "core/frame_codec.h"
#include "core/utf_convert.h"

namespace quorvane::bridge {

std::optional<std::string_view> ReadFinalString(std::span<const std::uint8_t> payload,
                                                  std::size_t offset) {
  if (payload.size() < offset + 4) return std::nullopt;
  const std::size_t count = ReadU32(payload, offset);
  // The check above makes size at least offset + 4, so this subtraction cannot wrap.
  if (payload.size() - offset - 4 != count) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(payload.data()) + offset + 4, count);
}

std::optional<std::u16string> ConvertRequestText(std::string_view utf8) {
  if (utf8.empty()) return std::u16string();
  if (utf8.find('\0') != std::string_view::npos) return std::nullopt;
  std::u16string wide = Utf8ToWide(utf8);
  // Empty input returned earlier, so an empty result here means invalid UTF-8.
  if (wide.empty()) return std::nullopt;
  return wide;
}

}  // namespace quorvane::bridge
