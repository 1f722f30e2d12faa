/*
 * Maps positions of a window that starts `offset` bytes into a file onto the file and back. Each
 * seek is turned into a file position and checked against the window's start before the file is
 * moved, then the file's answer is shifted down by the offset; peek shifts the other way.
 */
#include "playback/subfile.h"

#include <utility>

#include "base/io_error.h"

namespace qs {
namespace {

Error before_window() { return io_error(IoKind::kInvalidInput, "newpos would be < self.offset"); }

}  // namespace

Result<std::unique_ptr<Subfile>> Subfile::open(std::unique_ptr<ByteSource> file, std::uint64_t offset,
                                               std::uint64_t file_size) {
  QS_TRY(file->seek(SeekFrom::start(offset)));
  return std::unique_ptr<Subfile>(new Subfile(std::move(file), offset, file_size));
}

Result<std::uint64_t> Subfile::seek(SeekFrom target) {
  switch (target.origin) {
    case SeekFrom::Origin::kStart: {
      // Refuses a start position that would overflow once the offset is added.
      if (target.position > UINT64_MAX - offset_) {
        return fail(io_error(IoKind::kInvalidInput, "invalid seek to an overflowing position"));
      }
      const std::uint64_t position = QS_TRY(file_->seek(SeekFrom::start(target.position + offset_)));
      return from_file_position(position);
    }
    case SeekFrom::Origin::kEnd: {
      // End seeks are checked against the whole file's size: with offset 167 and size 1000,
      // end(-833) reaches file byte 167, window 0, while end(-900) lands at 100 and is refused
      // with the file unmoved.
      const std::optional<std::uint64_t> position = target.target(0, file_size_);
      if (!position || *position < offset_) return fail(before_window());
      // The window ends where the file ends, so the end-relative target goes to the file as it is.
      return from_file_position(QS_TRY(file_->seek(target)));
    }
    case SeekFrom::Origin::kCurrent: {
      // Checked here so that a window position is never negative.
      const std::uint64_t current = QS_TRY(file_->seek(SeekFrom::current(0)));
      // From window 10 (file 177), current(-11) gives 166, below 167, so it is refused and the
      // file stays at 177.
      const std::optional<std::uint64_t> position = target.target(current, file_size_);
      if (!position || *position < offset_) return fail(before_window());
      // The checked position is sent as an absolute seek.
      return from_file_position(QS_TRY(file_->seek(SeekFrom::start(*position))));
    }
  }
  // Reached only by an origin outside the three cases.
  return fail(before_window());
}

Result<std::size_t> Subfile::peek(std::uint64_t position, std::span<std::uint8_t> buffer) {
  // A position whose file position would overflow reads nothing.
  if (position > UINT64_MAX - offset_) return 0;
  return file_->peek(position + offset_, buffer);
}

Result<std::uint64_t> Subfile::from_file_position(std::uint64_t position) const {
  // Refuses a file position that lies inside the header.
  if (position < offset_) return fail(before_window());
  return position - offset_;
}

}  // namespace qs
