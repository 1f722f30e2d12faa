// A file-like source of bytes that reads and seeks: an audio file from the
// cache, one still downloading, or a window on either; the decoders read
// through it.
//
// Failures are I/O errors (IoError causes): UnexpectedEof, TimedOut ("wait
// timeout exceeded" when downloaded bytes did not come in time), BrokenPipe
// (the download has ended), InvalidInput (a seek before the start), or the
// system's own.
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
  // The new position from the start. Positions past the end are allowed and
  // read nothing.
  virtual Result<std::uint64_t> seek(SeekFrom target) = 0;
  // The whole length in bytes.
  virtual Result<std::uint64_t> length() = 0;
};

}  // namespace qs
