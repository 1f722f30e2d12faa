// Reads any bytes as a radio answer and checks that every item it keeps
// names a playlist or a track as its kind says.
#include "engine/queries/radio_answer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto items = qs::radio_items(body);
  if (!items) return 0;
  for (const qs::RadioItem& item : *items) {
    const std::string_view prefix =
        item.kind == qs::RadioItem::Kind::kPlaylist ? "spotify:playlist:" : "spotify:track:";
    if (!item.uri.starts_with(prefix)) std::abort();
  }
  return 0;
}
