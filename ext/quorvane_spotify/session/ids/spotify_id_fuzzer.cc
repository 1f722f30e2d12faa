// Item ids from base62 text and from gids, and file ids, both ways.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "session/ids/spotify_id.h"

using namespace qs;

// Each input is tried three ways, as base62 text, as a raw gid and as file id bytes, and the run
// aborts whenever a value fails to read back to itself.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto id = SpotifyId::from_base62(text)) {
    // Text that parses must format back byte for byte, so a parse that let through other
    // characters or another length would abort here.
    if (id->to_base62() != text) abort();
    auto raw = id->to_raw();
    auto from_raw = SpotifyId::from_raw(std::span<const std::uint8_t>(raw));
    if (!from_raw || *from_raw != *id) abort();
  }
  if (auto id = SpotifyId::from_raw(std::span(data, size))) {
    auto from_text = SpotifyId::from_base62(id->to_base62());
    if (!from_text || *from_text != *id) abort();
  }
  // FileId::from_raw returns a value for input of any length, so only the width of its hex text is
  // checked.
  const FileId file = FileId::from_raw(std::span(data, size));
  if (file.to_base16().size() != 2 * FileId::kLength) abort();
  return 0;
}
