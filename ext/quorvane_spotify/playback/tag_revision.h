// One revision of a stream's tags, in file order, under FFmpeg's keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qs {

struct TagRevision {
  std::vector<std::pair<std::string, std::string>> tags;

  // The last value under `key`, compared without regard to case.
  std::optional<std::string_view> find(std::string_view key) const;
};

// Keys compared as tag formats write them: "TITLE" and "title" are one key.
bool same_tag_key(std::string_view a, std::string_view b);

}  // namespace qs
