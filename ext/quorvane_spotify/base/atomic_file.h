// Files that are either complete or absent: written to a temporary file in
// the same folder and renamed over the target only once fully written, so a
// crash never leaves a partial file that a later reader takes as complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qs {

enum class FileAccess { kDefault, kOwnerOnly };

// `write` fills the stream and answers the byte count or an error. The
// temporary file is removed on every failure.
Result<std::uint64_t> write_file_atomically(
    const std::filesystem::path& path, FileAccess access,
    const std::function<Result<std::uint64_t>(std::ostream&)>& write);

Result<std::uint64_t> write_file_atomically(const std::filesystem::path& path, FileAccess access,
                                            std::string_view contents);

// The whole file as bytes; I/O failures converted by their kind.
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace qs
