// Windows implementation of the platform layer.
#include "base/platform/platform.h"

#include <windows.h>

#include <cerrno>
#include <string>

#include "base/utf8_lossy.h"

namespace qs::platform {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows names are UTF-16");

std::string_view thread_name(ThreadRole role) {
  switch (role) {
    case ThreadRole::kEngine:
      return "quorvane-spotify";
    case ThreadRole::kOldPlayer:
      return "quorvane-spotify-old";
    case ThreadRole::kEngineWorker:
      return "quorvane-spotify-runtime";
    case ThreadRole::kBlockingPool:
      return "quorvane-spotify-blocking";
  }
  return "quorvane-spotify";
}

void name_current_thread(ThreadRole role) {
  // SetThreadDescription came with Windows 10 1607: looked up, so that older
  // systems still load the library and only go without thread names.
  using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = [] {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    return kernel32 != nullptr ? reinterpret_cast<SetThreadDescriptionFunction>(
                                     reinterpret_cast<void*>(GetProcAddress(kernel32, "SetThreadDescription")))
                               : nullptr;
  }();
  if (set_description == nullptr) return;
  const std::string_view name = thread_name(role);
  const std::wstring wide(name.begin(), name.end());  // the names are ASCII
  set_description(GetCurrentThread(), wide.c_str());
}

namespace {

// Writes everything, retrying short writes.
bool write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

bool append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  // Append-only access makes every write land at the end of the file, even
  // while other processes write to it; they may also read, write or delete it.
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool written = write_all(file, bytes);
  CloseHandle(file);
  return written;
}

void write_to_stderr(std::string_view bytes) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;  // a GUI process may have none
  write_all(error, bytes);
}

std::filesystem::path temporary_directory() {
  // TMP, else TEMP, else the user's profile folder, else the Windows folder;
  // the answer ends with a separator.
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return std::filesystem::path(L"C:\\Windows\\Temp");
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(length);  // the size needed, terminator included
  }
}

// Windows paths are UTF-16 and may hold unpaired surrogates.
std::string lossy_path_text(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  return utf16_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
}

namespace {

struct SystemErrorRow {
  DWORD code;
  int error_number;
};

// One row per Win32 or Winsock code (winerror.h) whose meaning an errno value
// names; asio reports socket failures with the Winsock codes.
constexpr SystemErrorRow kSystemErrors[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_INVALID_DRIVE, ENOENT},
    {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_BAD_NET_NAME, ENOENT},
    {ERROR_INVALID_NAME, ENOENT},
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_SHARING_VIOLATION, EACCES},
    {ERROR_LOCK_VIOLATION, EACCES},
    {ERROR_CURRENT_DIRECTORY, EACCES},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_DIRECTORY, ENOTDIR},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_WRITE_PROTECT, EROFS},
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_INVALID_HANDLE, EINVAL},
    {ERROR_NOT_SUPPORTED, ENOTSUP},
    {ERROR_CALL_NOT_IMPLEMENTED, ENOSYS},
    {ERROR_BROKEN_PIPE, EPIPE},
    {ERROR_NO_DATA, EPIPE},
    {ERROR_OPERATION_ABORTED, ECANCELED},
    {ERROR_TIMEOUT, ETIMEDOUT},
    {ERROR_SEM_TIMEOUT, ETIMEDOUT},
    {WSAEINTR, EINTR},
    {WSAEACCES, EACCES},
    {WSAEINVAL, EINVAL},
    {WSAEWOULDBLOCK, EWOULDBLOCK},
    {WSAEADDRINUSE, EADDRINUSE},
    {WSAEADDRNOTAVAIL, EADDRNOTAVAIL},
    {WSAENETDOWN, ENETDOWN},
    {WSAENETUNREACH, ENETUNREACH},
    {WSAECONNABORTED, ECONNABORTED},
    {WSAECONNRESET, ECONNRESET},
    {WSAENOTCONN, ENOTCONN},
    {WSAESHUTDOWN, EPIPE},
    {WSAETIMEDOUT, ETIMEDOUT},
    {WSAECONNREFUSED, ECONNREFUSED},
    {WSAEHOSTUNREACH, EHOSTUNREACH},
    {WSAEOPNOTSUPP, EOPNOTSUPP},
};

}  // namespace

int errno_from_system_error(int code) {
  for (const SystemErrorRow& row : kSystemErrors) {
    if (row.code == static_cast<DWORD>(code)) return row.error_number;
  }
  return 0;
}

std::optional<FileUsage> file_usage(const std::filesystem::path& path, std::error_code& error) {
  // Reads the directory entry itself, so a link is described, not followed.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
    return std::nullopt;
  }
  error.clear();
  // FILETIME counts 100 ns steps since 1601.
  constexpr std::int64_t kUnixEpochIn100ns = 116444736000000000;
  const std::int64_t access =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(data.ftLastAccessTime.dwHighDateTime) << 32) |
                                data.ftLastAccessTime.dwLowDateTime);
  return FileUsage{(static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                   (access - kUnixEpochIn100ns) * 100};
}

namespace {

// The local-machine registry through its wide-character interface.
class SystemRegistry final : public Registry {
 public:
  std::optional<Key> open_local_machine_key(const char16_t* path) override {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<const wchar_t*>(path), 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    return reinterpret_cast<Key>(key);
  }

  RegistryQuery query_value(Key key, const char16_t* name, std::span<std::uint8_t> buffer) override {
    DWORD size = static_cast<DWORD>(buffer.size());
    const LSTATUS status = RegQueryValueExW(reinterpret_cast<HKEY>(key), reinterpret_cast<const wchar_t*>(name),
                                            nullptr, nullptr, buffer.data(), &size);
    switch (status) {
      case ERROR_SUCCESS:
        return {RegistryStatus::kSuccess, size};
      case ERROR_MORE_DATA:
        return {RegistryStatus::kMoreData, size};
      case ERROR_FILE_NOT_FOUND:
        return {RegistryStatus::kNotFound, 0};
      default:
        return {RegistryStatus::kFailure, 0};
    }
  }

  void close_key(Key key) override { RegCloseKey(reinterpret_cast<HKEY>(key)); }
};

}  // namespace

Registry& system_registry() {
  static SystemRegistry* registry = new SystemRegistry();
  return *registry;
}

}  // namespace qs::platform
