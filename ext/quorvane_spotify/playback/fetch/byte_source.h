// A file-like source of bytes that reads and seeks: an audio file from the
// cache, one still downloading, or a window on either; the decoders read
// through it.
//
// Failures are I/O errors (IoError causes): UnexpectedEof, TimedOut ("wait
// timeout exceeded" when downloaded bytes did not come in time), WouldBlock
// (read_present: the bytes have not come yet), BrokenPipe (the download has
// ended), InvalidInput (a seek before the start), or the system's own.
//
// Threading: one thread at a time.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "base/seek_from.h"

namespace qs {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to buffer.size() bytes from the current position on; 0 at the end and
  // for an empty buffer.
  virtual Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
  // The same without waiting: WouldBlock, the position unchanged, when the
  // byte at the position has not come yet (it is asked for, as a read asks).
  // A source that never waits reads.
  virtual Result<std::size_t> read_present(std::span<std::uint8_t> buffer) { return read(buffer); }
  // Up to buffer.size() bytes from `position` on that are here now, without
  // moving, asking or waiting: fewer where they stop (0 at the end or when
  // the byte at `position` has not come). A source that never waits reads
  // there and goes back.
  virtual Result<std::size_t> peek(std::uint64_t position, std::span<std::uint8_t> buffer) {
    const std::uint64_t here = QS_TRY(seek(SeekFrom::current(0)));
    QS_TRY(seek(SeekFrom::start(position)));
    Result<std::size_t> count = read(buffer);
    QS_TRY(seek(SeekFrom::start(here)));
    return count;
  }
  // The new position from the start. Positions past the end are allowed and
  // read nothing.
  virtual Result<std::uint64_t> seek(SeekFrom target) = 0;
  // The whole length in bytes.
  virtual Result<std::uint64_t> length() = 0;
};

}  // namespace qs
