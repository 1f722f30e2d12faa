/*
 * Reads and seeks an opened cache file through its std::filebuf directly, turning stream failures
 * into I/O errors. seek and length both learn the end by seeking there, so each one sets or
 * restores the position afterwards. Callers see positions as unsigned offsets from the start.
 */
#include "playback/fetch/cached_audio_file.h"

#include <limits>

#include "base/io_error.h"

namespace qs {
namespace {

Error negative_seek_error() {
  return io_error(IoKind::kInvalidInput, "invalid seek to a negative or overflowing position");
}

}  // namespace

Result<std::size_t> CachedAudioFile::read(std::span<std::uint8_t> buffer) {
  // Clamp the request to what sgetn can take in one call, so a huge span is read in part instead
  // of overflowing streamsize.
  const auto wanted = static_cast<std::streamsize>(
      std::min<std::size_t>(buffer.size(), std::numeric_limits<std::streamsize>::max()));
  const std::streamsize count = file_.rdbuf()->sgetn(reinterpret_cast<char*>(buffer.data()), wanted);
  if (count < 0) return fail(io_error(IoKind::kOther, "reading the cached file failed"));
  return static_cast<std::size_t>(count);
}

Result<std::uint64_t> CachedAudioFile::seek(SeekFrom target) {
  std::filebuf& file = *file_.rdbuf();
  // Note the current position before jumping to the end to learn the length; a relative target is
  // resolved against the former.
  const std::streamoff current = file.pubseekoff(0, std::ios::cur, std::ios::in);
  const std::streamoff end = file.pubseekoff(0, std::ios::end, std::ios::in);
  if (current < 0 || end < 0) return fail(io_error(IoKind::kOther, "seeking in the cached file failed"));
  const std::optional<std::uint64_t> position =
      target.target(static_cast<std::uint64_t>(current), static_cast<std::uint64_t>(end));
  // A target before the start, or past what streamoff can hold, puts the filebuf back where it
  // was, since the end probe moved it.
  if (!position || *position > static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max())) {
    file.pubseekpos(current, std::ios::in);
    return fail(negative_seek_error());
  }
  if (file.pubseekpos(static_cast<std::streamoff>(*position), std::ios::in) < 0)
    return fail(io_error(IoKind::kOther, "seeking in the cached file failed"));
  return *position;
}

Result<std::uint64_t> CachedAudioFile::length() {
  std::filebuf& file = *file_.rdbuf();
  const std::streamoff current = file.pubseekoff(0, std::ios::cur, std::ios::in);
  const std::streamoff end = file.pubseekoff(0, std::ios::end, std::ios::in);
  // Going back to the old position is part of success: if it failed, the next read would start at
  // the end.
  if (current < 0 || end < 0 || file.pubseekpos(current, std::ios::in) < 0)
    return fail(io_error(IoKind::kOther, "reading the cached file's length failed"));
  return static_cast<std::uint64_t>(end);
}

}  // namespace qs
