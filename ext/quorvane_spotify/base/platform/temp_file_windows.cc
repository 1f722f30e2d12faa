// Windows files of the platform layer: HANDLEs, and temporary files opened
// delete-on-close and shared for deletion, so the system removes the file
// once the writer and every reader have closed their handles.
#include "base/platform/temp_file.h"

#include <windows.h>

#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "base/io_error.h"

namespace qs::platform {
namespace {

HANDLE handle_of(File::Native native) { return reinterpret_cast<HANDLE>(native); }
File::Native native_of(HANDLE handle) { return reinterpret_cast<File::Native>(handle); }

// The system's code, read as the platform layer reads every Win32 code.
Error windows_error(DWORD code) {
  return io_error_from_code(std::error_code(static_cast<int>(code), std::system_category()));
}

Error last_error() { return windows_error(GetLastError()); }

// ".tmp" and 6 characters of [A-Za-z0-9].
std::wstring random_name() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<int> pick(0, sizeof kAlphabet - 2);
  std::wstring name = L".tmp";
  for (int i = 0; i < 6; ++i) name += static_cast<wchar_t>(kAlphabet[pick(random)]);
  return name;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

void File::close() {
  if (is_open()) CloseHandle(handle_of(native_));
  native_ = kClosed;
}

Result<std::size_t> File::read(std::span<std::uint8_t> buffer) {
  const DWORD wanted = buffer.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(buffer.size());
  DWORD count = 0;
  if (!ReadFile(handle_of(native_), buffer.data(), wanted, &count, nullptr)) return fail(last_error());
  return static_cast<std::size_t>(count);
}

Result<void> File::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD wanted = bytes.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(bytes.size());
    DWORD count = 0;
    if (!WriteFile(handle_of(native_), bytes.data(), wanted, &count, nullptr)) return fail(last_error());
    if (count == 0) return fail(io_error(IoKind::kWriteZero, "failed to write whole buffer"));
    bytes.remove_prefix(count);
  }
  return {};
}

Result<std::uint64_t> File::seek(SeekFrom target) {
  LARGE_INTEGER distance{};
  DWORD method = FILE_BEGIN;
  switch (target.origin) {
    case SeekFrom::Origin::kStart:
      if (target.position > static_cast<std::uint64_t>(INT64_MAX))
        return fail(io_error(IoKind::kInvalidInput, "invalid seek to a negative or overflowing position"));
      distance.QuadPart = static_cast<LONGLONG>(target.position);
      break;
    case SeekFrom::Origin::kEnd:
      distance.QuadPart = target.offset;
      method = FILE_END;
      break;
    case SeekFrom::Origin::kCurrent:
      distance.QuadPart = target.offset;
      method = FILE_CURRENT;
      break;
  }
  LARGE_INTEGER position{};
  if (!SetFilePointerEx(handle_of(native_), distance, &position, method)) {
    if (GetLastError() == ERROR_NEGATIVE_SEEK)
      return fail(io_error(IoKind::kInvalidInput, "invalid seek to a negative or overflowing position"));
    return fail(last_error());
  }
  return static_cast<std::uint64_t>(position.QuadPart);
}

Result<std::uint64_t> File::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_of(native_), &size)) return fail(last_error());
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<void> File::set_size(std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(INT64_MAX)) return fail(io_error(IoKind::kInvalidInput));
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(handle_of(native_), FileEndOfFileInfo, &end, sizeof end))
    return fail(last_error());
  return {};
}

Result<TempFile> TempFile::create(const std::filesystem::path& folder) {
  // A clash with an existing name is retried with another; anything else fails.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path path = folder / random_name();
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return TempFile(File(native_of(handle)), std::move(path));
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return fail(windows_error(code));
  }
  return fail(windows_error(ERROR_FILE_EXISTS));
}

// Closing the delete-on-close handle removes the file once readers are done.
void TempFile::remove() { file_ = File(); }

Result<File> TempFile::open_reader() const {
  const HANDLE handle =
      CreateFileW(path_.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(last_error());
  return File(native_of(handle));
}

}  // namespace qs::platform
