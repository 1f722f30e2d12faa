// The launcher's platform layer on Windows: GetModuleFileNameW, CommandLineToArgvW,
// LoadLibraryW with the DLL search path, message box.
#include <windows.h>
#include <shellapi.h>

#include <array>
#include <string>
#include <time.h>

#include "platform/platform.h"
#include "src/launcher_failure.h"

namespace quorvane::launcher {
namespace {

namespace fs = std::filesystem;

// Handed to the shared values as arch_folder_names; each architecture appears twice, once with the
// "windows-" prefix and once bare.
constexpr std::array<std::string_view, 6> kArchFolderNames = {"windows-x86", "windows-x64", "windows-arm64",
                                                              "x86",         "x64",         "arm64"};

// Values() returns these fixed values. runtime_source_folder is written with "/", and PATH entries
// are joined with ';'. executable_path_failure is the text thrown when ExecutablePath cannot read
// the module name.
constexpr PlatformValues kWindowsValues = {
    .platform_name = "windows",
    .arch_name = "x64",
    .runtime_source_folder = "bin/windows-x64",
    .runtime_library_name = "x64-ucrt-ruby400.dll",
    .runtime_api_version = "4.0.0",
    .fallback_library_folder = "bin",
    .path_list_separator = ';',
    .arch_folder_names = kArchFolderNames,
    .executable_path_failure = "GetModuleFileNameW failed",
};

// Converts in two passes: the first call, with no buffer, returns the number of UTF-16 units
// needed, and the second fills a string of exactly that size. Empty input returns at once, since
// the sizing call would give 0 for it.
std::wstring Utf8ToWide(std::string_view text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// Mirrors Utf8ToWide: a sizing call with no buffer, then the real conversion into a string of that
// byte count. Empty input returns at once.
std::string WideToUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
  return text;
}

// The system's message for an error code, as a diagnostic line shows it.
std::string SystemMessage(DWORD code) {
  // Code 0 means no error was recorded, so there is no system text to fetch.
  if (code == 0) return "unknown error";
  wchar_t* buffer = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address
  // through &buffer, which is why the cast is needed. If the call fails, buffer stays null and
  // length is 0, which gives an empty message.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message(buffer != nullptr ? buffer : L"", length);
  if (buffer != nullptr) LocalFree(buffer);
  // System messages end with a line break. Trailing whitespace is trimmed so the text fits inside
  // a one-line diagnostic.
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ' ||
                              message.back() == L'\t')) {
    message.pop_back();
  }
  if (message.empty()) return "Win32 error " + std::to_string(code);
  return WideToUtf8(message);
}

// Keeps both the readable text and the number. For example, code 5 gives its system message
// followed by " (5)".
std::string LoadFailureReason(DWORD code) { return SystemMessage(code) + " (" + std::to_string(code) + ")"; }

class WindowsPlatform final : public Platform {
 public:
  const PlatformValues& Values() const override { return kWindowsValues; }

  std::vector<std::string> CommandLineArguments() override {
    int count = 0;
    // CommandLineToArgvW splits the raw command line with Windows quoting rules into one block
    // that a single LocalFree releases. A failed split yields an empty argument list, not a
    // failure.
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return {};
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(WideToUtf8(wide[i]));
    LocalFree(wide);
    return arguments;
  }

  fs::path ExecutablePath() override {
    // Starts at 260 wide characters and doubles the buffer until the name fits. A truncated name
    // comes back with the length at or near the buffer size, so any length of size-1 or more is
    // retried. For example, a length of 259 in a 260 buffer retries at 520. A length of 0 is a
    // failure.
    std::wstring buffer(260, L'\0');
    for (;;) {
      const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (length == 0) throw LauncherFailure(std::string(kWindowsValues.executable_path_failure));
      if (length < buffer.size() - 1) {
        buffer.resize(length);
        return fs::path(buffer);
      }
      buffer.resize(buffer.size() * 2);
    }
  }

  std::optional<std::string> GetEnvironment(const std::string& name) override {
    const std::wstring wide_name = Utf8ToWide(name);
    std::wstring value(256, L'\0');
    for (;;) {
      // The last error is cleared first so that a stale code is not read. A length of 0 with
      // ERROR_ENVVAR_NOT_FOUND means the variable is absent (nullopt); any other zero result, such
      // as a variable set to nothing, returns an empty string.
      SetLastError(ERROR_SUCCESS);
      const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
      if (length == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
      }
      // On success the length excludes the terminator, so it is below the buffer size. Otherwise
      // the loop retries at the size reported. For example, a 300-character value first returns
      // 301, the buffer grows to 301, and the second call returns 300.
      if (length < value.size()) {
        value.resize(length);
        return WideToUtf8(value);
      }
      value.resize(length);  // the size needed, terminator included
    }
  }

  void SetEnvironment(const std::string& name, const std::string& value) override {
    // Both texts are converted to UTF-16. The variable is set in this process's environment block,
    // which processes it starts inherit.
    SetEnvironmentVariableW(Utf8ToWide(name).c_str(), Utf8ToWide(value).c_str());
  }

  void AddLibrarySearchFolders(const std::vector<fs::path>& folders, const fs::path& runtime_dir) override {
    using AddDllDirectoryFunction = DLL_DIRECTORY_COOKIE(WINAPI*)(PCWSTR);
    // AddDllDirectory is looked up at run time rather than linked. If kernel32 lacks it, the
    // folders are skipped and only runtime_dir is set. SetDllDirectoryW runs in either case.
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    // Through void*: FARPROC's own signature matches no real entry point.
    auto add = kernel32 != nullptr ? reinterpret_cast<AddDllDirectoryFunction>(
                                         reinterpret_cast<void*>(GetProcAddress(kernel32, "AddDllDirectory")))
                                   : nullptr;
    if (add != nullptr) {
      for (const fs::path& folder : folders) add(folder.c_str());  // cookies are never needed again
    }
    SetDllDirectoryW(runtime_dir.c_str());
  }

  LibraryHandle LoadLibraryAt(const fs::path& path, std::string& reason) override {
    // On Windows, path.c_str() is already a wide string. reason is written only on failure and is
    // left untouched when the load succeeds.
    HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr) reason = LoadFailureReason(GetLastError());
    return module;
  }

  // The folders given to add_library_search_folders are part of the system's own
  // search here, so a bare name goes straight to LoadLibraryW.
  LibraryHandle LoadLibraryByName(const std::string& name, std::string& reason) override {
    HMODULE module = LoadLibraryW(Utf8ToWide(name).c_str());
    if (module == nullptr) reason = LoadFailureReason(GetLastError());
    return module;
  }

  void* FindSymbol(LibraryHandle library, const char* name) override {
    // Returns null for a name the library does not export; EntryPointBinder treats that as an
    // absent entry point.
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
  }

  void ShowError(const std::string& text) override {
    // Shows a modal box with no owner window, blocking until the user dismisses it.
    MessageBoxW(nullptr, Utf8ToWide(text).c_str(), L"Quorvane", MB_ICONERROR | MB_OK);
  }

  // The runtime's default external encoding is UTF-8 on Windows already.
  void PrepareRuntimeLocale() override {}

  std::tm LocalTime(std::time_t seconds) override {
    std::tm result{};
    // localtime_s takes the destination first. result starts zeroed, so a failed conversion
    // returns all-zero fields.
    localtime_s(&result, &seconds);
    return result;
  }

  std::span<unsigned char> AllocateLasting(std::size_t size) override {
    if (size == 0) return {};
    // Reserves and commits in one step, rounding up to whole pages; committed pages come back
    // zero-filled. This class never frees the memory. A zero size or a failed request yields an
    // empty span.
    void* memory = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (memory == nullptr) return {};
    return {static_cast<unsigned char*>(memory), size};
  }
};

}  // namespace

Platform& SystemPlatform() {
  // Created on the first call and never destroyed, so it stays usable during static destruction.
  // Its initialisation is thread-safe as a function-local static.
  static auto* platform = new WindowsPlatform();
  return *platform;
}

}  // namespace quorvane::launcher
