// Reads any bytes as a search answer (the first byte chooses the limit) and
// checks what the rows promise: at most the limit per group, tracks first,
// known kinds only, never an empty uri. Forms a request target from the same
// bytes and checks that it holds only form-safe characters.
#include "engine/queries/pathfinder_answer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

constexpr std::string_view kKinds[] = {"track", "artist", "album", "playlist", "audiobook", "podcast"};

std::size_t kind_order(std::string_view kind) {
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    if (kKinds[i] == kind) return i;
  }
  std::abort();
}

bool is_form_safe(std::string_view target) {
  for (const char c : target) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '*' || c == '-' || c == '.' || c == '_' || c == '+' || c == '%' || c == '=' ||
                      c == '&' || c == '?' || c == '/';
    if (!kept) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint64_t limit = data[0] % 64 + 1;
  const std::string_view answer(reinterpret_cast<const char*>(data) + 1, size - 1);

  const auto rows = qs::pathfinder_rows(answer, limit);
  if (rows) {
    std::size_t per_kind[std::size(kKinds)] = {};
    std::size_t last = 0;
    for (const qs::SearchRowRecord& row : *rows) {
      const std::size_t order = kind_order(row.kind);
      if (order < last || row.uri.empty() || ++per_kind[order] > limit) std::abort();
      if (order != 0 && (!row.album_uri.empty() || row.duration_ms != 0)) std::abort();
      last = order;
    }
  }
  if (!is_form_safe(qs::pathfinder_target(answer, limit))) std::abort();
  return 0;
}
