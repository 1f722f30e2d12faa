// Linux files of the platform layer: descriptors, and temporary files made by
// mkstemp and unlinked when the writer goes (open descriptors keep the data).
#include "base/platform/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <utility>

#include "base/io_error.h"

namespace qs::platform {
namespace {

// The descriptor is stored widened in the intptr_t Native, so narrowing it back is lossless.
int descriptor(File::Native native) { return static_cast<int>(native); }

// Must be called right after the failing call, before anything else can change errno.
Error last_error() { return io_error_from_errno(errno); }

}  // namespace

void File::close() {
  if (is_open()) ::close(descriptor(native_));
  // Reset even when already closed, so a second close does nothing and never closes a reused
  // descriptor number.
  native_ = kClosed;
}

Result<std::size_t> File::read(std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t count = ::read(descriptor(native_), buffer.data(), buffer.size());
    // A count of 0 means end of file; interrupted reads are retried.
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return fail(last_error());
  }
}

Result<void> File::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(descriptor(native_), bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    // A write that returns 0 for non-empty bytes would loop forever, so it becomes a WriteZero
    // error.
    if (count == 0) return fail(io_error(IoKind::kWriteZero, "failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

Result<std::uint64_t> File::seek(SeekFrom target) {
  off_t offset = 0;
  int whence = SEEK_SET;
  switch (target.origin) {
    case SeekFrom::Origin::kStart:
      // An unsigned target above LLONG_MAX would turn negative as off_t, so it is rejected before
      // lseek.
      if (target.position > static_cast<std::uint64_t>(LLONG_MAX))
        return fail(io_error(IoKind::kInvalidInput, "invalid seek to a negative or overflowing position"));
      offset = static_cast<off_t>(target.position);
      break;
    case SeekFrom::Origin::kEnd:
      // Offsets from the end or the current position are signed; a result before the start makes
      // lseek fail with EINVAL, handled below.
      offset = static_cast<off_t>(target.offset);
      whence = SEEK_END;
      break;
    case SeekFrom::Origin::kCurrent:
      offset = static_cast<off_t>(target.offset);
      whence = SEEK_CUR;
      break;
  }
  const off_t position = ::lseek(descriptor(native_), offset, whence);
  if (position < 0) {
    // Since whence is always valid here, EINVAL means the target was negative and is reported as
    // InvalidInput. Other errno values convert as usual.
    if (errno == EINVAL)
      return fail(io_error(IoKind::kInvalidInput, "invalid seek to a negative or overflowing position"));
    return fail(last_error());
  }
  return static_cast<std::uint64_t>(position);
}

Result<std::uint64_t> File::size() const {
  struct stat status {};
  // fstat reads the size of the open file, so it sees growth made through any handle.
  if (::fstat(descriptor(native_), &status) != 0) return fail(last_error());
  return static_cast<std::uint64_t>(status.st_size);
}

Result<void> File::set_size(std::uint64_t size) {
  // A size beyond off_t's positive range is refused without a system call.
  if (size > static_cast<std::uint64_t>(LLONG_MAX)) return fail(io_error(IoKind::kInvalidInput));
  for (;;) {
    if (::ftruncate(descriptor(native_), static_cast<off_t>(size)) == 0) return {};
    if (errno != EINTR) return fail(last_error());
  }
}

Result<TempFile> TempFile::create(const std::filesystem::path& folder) {
  // mkostemp replaces the six X's with random characters in place, so this buffer becomes the real
  // path.
  std::string name = (folder / ".tmpXXXXXX").native();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail(last_error());
  return TempFile(File(fd), std::filesystem::path(std::move(name)));
}

void TempFile::remove() {
  // Returns early for a moved-from or already removed object, so the path is unlinked only once.
  if (!file_.is_open()) return;
  // Closes the writer before unlinking; readers that are already open keep the data until they
  // close.
  file_ = File();
  ::unlink(path_.c_str());
}

Result<File> TempFile::open_reader() const {
  // Opens by path, so it must be called before remove unlinks the file.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_error());
  return File(fd);
}

}  // namespace qs::platform
