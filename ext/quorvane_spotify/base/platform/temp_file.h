// Files of the system for the audio fetch: an open handle that reads, writes
// and seeks, and a temporary file that the download writes while the player
// reads it through a second handle.
//
// Threading: a handle is used by one thread at a time; two handles of one
// file may be used by two threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/error.h"
#include "base/seek_from.h"

namespace qs::platform {

// An open file handle; closed when the object goes. Failures are I/O errors
// converted from the system's codes.
class File {
 public:
  // A descriptor on Linux, a HANDLE on Windows; -1 (INVALID_HANDLE_VALUE) for none.
  using Native = std::intptr_t;
  static constexpr Native kClosed = -1;

  File() = default;
  explicit File(Native native) : native_(native) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const { return native_ != kClosed; }

  // Up to buffer.size() bytes at the current position; 0 at the end.
  Result<std::size_t> read(std::span<std::uint8_t> buffer);
  Result<void> write_all(std::string_view bytes);
  // The new position from the start; a negative target is InvalidInput.
  Result<std::uint64_t> seek(SeekFrom target);
  Result<std::uint64_t> size() const;
  Result<void> set_size(std::uint64_t size);

 private:
  void close();
  Native native_ = kClosed;
};

// A new file named ".tmp" and 6 random characters in a folder, open for
// reading and writing. It leaves the disk when this object goes; handles from
// `open_reader` stay readable until they are closed themselves.
class TempFile {
 public:
  static Result<TempFile> create(const std::filesystem::path& folder);

  TempFile(TempFile&& other) noexcept = default;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  File& file() { return file_; }
  const std::filesystem::path& path() const { return path_; }
  // A second handle, for reading only.
  Result<File> open_reader() const;

 private:
  TempFile(File file, std::filesystem::path path) : file_(std::move(file)), path_(std::move(path)) {}
  // Closes the writer, which removes the file (see above).
  void remove();

  File file_;
  std::filesystem::path path_;
};

}  // namespace qs::platform
