// The descriptive tags of an opened local file, for its audio item.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "playback/package_decoder.h"

namespace qs {

struct LocalFileMetadata {
  std::optional<std::string> title;
  std::optional<std::string> language;
  std::optional<std::string> album;
  std::optional<std::string> artist;
  std::optional<std::string> album_artist;
  std::optional<std::uint32_t> disc_number;
  std::optional<std::uint32_t> track_number;

  bool operator==(const LocalFileMetadata&) const = default;
};

// From the newest tag revision; nothing when the file has none. A disc or
// track number that is not a plain decimal number ("3/12") is logged and left
// out.
std::optional<LocalFileMetadata> local_metadata(const PackageDecoder& decoder);
std::optional<LocalFileMetadata> local_metadata(const TagRevision& tags);

// An unsigned 32-bit decimal: an optional "+", then digits only. The error's
// text says why not.
Result<std::uint32_t> parse_tag_number(std::string_view text);

}  // namespace qs
