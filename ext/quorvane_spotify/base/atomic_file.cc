/*
 * Writes a file through a hidden temporary sibling, which is renamed over the target only after
 * the caller's write callback, flush and close all succeed, and reads a whole file back as bytes.
 * Each failure after the temporary is opened removes it before returning. Failures become Errors
 * from errno or from a std::error_code, and the string overload goes through the callback
 * overload.
 */
#include "base/atomic_file.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>

#include <openssl/rand.h>

#include "base/base16.h"
#include "base/io_error.h"
#include "common/compiler_warnings.h"

namespace qs {
namespace {

// GCC 12 -O3 false positive: "literal" + std::string taken for a 2^63-byte overlapping copy.
QUORVANE_GCC_IGNORE_BEGIN("-Wrestrict")
std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  // Eight random bytes become sixteen hex digits, so "/a/key" gets a sibling "/a/.key.<16 hex
  // digits>.tmp" in the target's own folder.
  std::array<std::uint8_t, 8> suffix{};
  // If OpenSSL gives no random bytes, a process-wide counter fills the suffix low byte first: the
  // first such call gives bytes 01 00 00 00 00 00 00 00, text "0100000000000000".
  if (RAND_bytes(suffix.data(), static_cast<int>(suffix.size())) != 1) {
    static std::atomic<std::uint64_t> counter{0};
    const std::uint64_t value = ++counter;
    for (std::size_t i = 0; i < suffix.size(); ++i) suffix[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  return path.parent_path() / ("." + path.filename().string() + "." + base16_encode(suffix) + ".tmp");
}
QUORVANE_GCC_IGNORE_END

Error errno_or(IoKind fallback) {
  return errno != 0 ? io_error_from_errno(errno) : io_error(fallback);
}

}  // namespace

Result<std::uint64_t> write_file_atomically(
    const std::filesystem::path& path, FileAccess access,
    const std::function<Result<std::uint64_t>(std::ostream&)>& write) {
  const std::filesystem::path temporary = temporary_sibling(path);
  auto discard = [&] {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
  };

  // Cleared so that errno_or can tell an open failure that set errno from one that did not, which
  // then reports IoKind::kOther.
  errno = 0;
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  if (!out) return fail(errno_or(IoKind::kOther));
  if (access == FileAccess::kOwnerOnly) {
    // Restricted before the first byte of the secret is written.
    std::error_code error;
    std::filesystem::permissions(temporary, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, error);
    if (error) {
      discard();
      return fail(io_error_from_code(error));
    }
  }
  auto written = write(out);
  if (!written) {
    discard();
    return written;
  }
  errno = 0;
  // close() also flushes, and the stream's failure state stays set, so the single fail() check
  // also catches write errors left by the callback.
  out.flush();
  out.close();
  if (out.fail()) {
    discard();
    return fail(errno_or(IoKind::kWriteZero));
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) {
    discard();
    return fail(io_error_from_code(error));
  }
  return written;
}

Result<std::uint64_t> write_file_atomically(const std::filesystem::path& path, FileAccess access,
                                            std::string_view contents) {
  return write_file_atomically(path, access, [&](std::ostream& out) -> Result<std::uint64_t> {
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    return contents.size();
  });
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(errno_or(IoKind::kOther));
  std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // End of file sets eofbit and failbit, which is normal here, so only badbit counts as a read
  // failure; an empty file gives an empty string.
  if (in.bad()) return fail(errno_or(IoKind::kOther));
  return contents;
}

}  // namespace qs
