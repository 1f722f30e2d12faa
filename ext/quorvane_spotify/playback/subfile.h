// A window on an audio file that hides the service's 167-byte header in
// front of an Ogg Vorbis stream: position 0 of the window is byte `offset`
// of the file. The decoder reads the file through it.
//
// Seeks that would land before the window fail with an InvalidInput I/O
// error "newpos would be < self.offset" and leave the file where it was.
// Reads are not cut at the window's length.
//
// Threading: one thread at a time, like the file it owns.
#pragma once

#include <cstdint>
#include <memory>

#include "playback/fetch/byte_source.h"

namespace qs {

class Subfile final : public ByteSource {
 public:
  // Moves the file to `offset` first; that seek's I/O error when it fails.
  // `file_size` is the whole file's size.
  static Result<std::unique_ptr<Subfile>> open(std::unique_ptr<ByteSource> file, std::uint64_t offset,
                                               std::uint64_t file_size);

  Result<std::size_t> read(std::span<std::uint8_t> buffer) override { return file_->read(buffer); }
  Result<std::size_t> read_present(std::span<std::uint8_t> buffer) override { return file_->read_present(buffer); }
  Result<std::size_t> peek(std::uint64_t position, std::span<std::uint8_t> buffer) override;
  Result<std::uint64_t> seek(SeekFrom target) override;
  // The bytes after the offset.
  Result<std::uint64_t> length() override { return file_size_ > offset_ ? file_size_ - offset_ : 0; }

 private:
  Subfile(std::unique_ptr<ByteSource> file, std::uint64_t offset, std::uint64_t file_size)
      : file_(std::move(file)), offset_(offset), file_size_(file_size) {}
  // The file's position as a window position.
  Result<std::uint64_t> from_file_position(std::uint64_t position) const;

  std::unique_ptr<ByteSource> file_;
  std::uint64_t offset_;
  std::uint64_t file_size_;
};

}  // namespace qs
