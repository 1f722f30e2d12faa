// The Windows platform layer against a Windows API (wine's, in the tests): a
// program of its own, since GoogleTest is not built for MinGW. One line per
// check, then the tally; the exit status is the number of failed checks.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/platform/platform.h"
#include "base/platform/temp_file.h"
#include "base/platform_info.h"

namespace {

namespace fs = std::filesystem;
using namespace qs;

// Counters shared by every check; main prints them and returns g_failed as the exit status.
int g_passed = 0;
int g_failed = 0;

void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  // Picks one counter by reference, so exactly one of the two grows per check.
  ++(ok ? g_passed : g_failed);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // Reads the whole file as bytes; a file that cannot be opened yields an empty string.
  out << in.rdbuf();
  return out.str();
}

void thread_names() {
  check(platform::thread_name(platform::ThreadRole::kEngine) == "quorvane-spotify", "engine thread name");
  check(platform::thread_name(platform::ThreadRole::kOldPlayer) == "quorvane-spotify-old", "old player thread name");
  // Names this thread, then reads the name back through GetThreadDescription, which is looked up
  // at run time like the setter.
  platform::name_current_thread(platform::ThreadRole::kEngine);
  using GetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  auto get = reinterpret_cast<GetThreadDescriptionFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (get == nullptr) return;  // a system without thread names
  PWSTR description = nullptr;
  check(SUCCEEDED(get(GetCurrentThread(), &description)) && description != nullptr &&
            std::wstring(description) == L"quorvane-spotify",
        "the thread carries its name");
  // GetThreadDescription allocates the text it returns, and the caller frees it with LocalFree.
  LocalFree(description);
}

void files(const fs::path& folder) {
  wchar_t expected[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, expected);
  // GetTempPathW's length excludes the terminator, so the compared path holds exactly the returned
  // characters.
  check(platform::temporary_directory() == fs::path(std::wstring(expected, length)), "temporary folder");

  // A non-ASCII file name exercises the wide-character path handling.
  const fs::path log = folder / L"spotify-K\u00f6ln.log";
  check(platform::append_to_file(log, "one\n") && platform::append_to_file(log, "two\n"), "append twice");
  check(read_file(log) == "one\ntwo\n", "appended lines in order");
  check(!platform::append_to_file(folder / "missing" / "x.log", "lost\n"), "no folder, no file");

  std::error_code error;
  const auto usage = platform::file_usage(log, error);
  check(usage && usage->size == 8 && !error, "file usage: size");
  // 1.5e9 seconds is scaled by 10^9 so that it compares with access_time_ns in nanoseconds.
  check(usage && usage->access_time_ns > 1'500'000'000LL * 1'000'000'000LL, "file usage: access time after 2017");
  // file_usage keeps the raw Win32 code rather than an errno value, so ERROR_FILE_NOT_FOUND is
  // expected.
  check(!platform::file_usage(folder / "missing.bin", error) && error.value() == ERROR_FILE_NOT_FOUND,
        "file usage: the system's code");
}

std::size_t entries(const fs::path& folder) {
  std::size_t count = 0;
  // Counts every entry in the folder, to see whether the temporary file is gone.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
  return count;
}

// Delete-on-close and shared for deletion: the reader outlives the writer,
// and the file goes with the last handle.
void temporary_files(const fs::path& parent) {
  const fs::path folder = parent / "temp";
  fs::create_directories(folder);
  qs::Result<platform::TempFile> created = platform::TempFile::create(folder);
  check(created.has_value(), "temporary file created");
  if (!created) return;
  platform::TempFile temp = std::move(*created);
  const std::string name = temp.path().filename().string();
  // The 4-character prefix plus 6 characters gives the expected 10.
  check(name.size() == 10 && name.starts_with(".tmp"), "temporary name: " + name);
  // Grows the file to 10 bytes, then writes abc at offset 4, so bytes 4 to 6 hold abc.
  check(temp.file().set_size(10).has_value() && temp.file().seek(SeekFrom::start(4)).has_value() &&
            temp.file().write_all("abc").has_value(),
        "sized and written");
  qs::Result<platform::File> reader = temp.open_reader();
  check(reader.has_value() && reader->size().value_or(0) == 10, "reader sees the size");
  if (!reader) return;
  // The reader is opened for reading only, so this write must fail.
  check(!reader->write_all("x").has_value(), "reader cannot write");
  { platform::TempFile gone = std::move(temp); }
  std::uint8_t bytes[3] = {};
  // From the end of the 10-byte file, -6 lands at 4, where abc was written.
  check(reader->seek(SeekFrom::end(-6)).value_or(0) == 4 && reader->read(bytes).value_or(0) == 3 &&
            std::string(reinterpret_cast<char*>(bytes), 3) == "abc",
        "reader reads after the writer went");
  // After the 3-byte read the position is 7, so -100 would go below the start, which seek must
  // reject.
  check(!reader->seek(SeekFrom::current(-100)).has_value(), "no seek before the start");
  *reader = platform::File();
  check(entries(folder) == 0, "the file goes with the last handle");
}

void texts() {
  check(platform::lossy_path_text(fs::path(L"C:\\Temp\\K\u00f6ln")) == "C:\\Temp\\K\xC3\xB6ln", "path text");
  // 0xD800 is a high surrogate with no low surrogate after it, so it cannot be converted and
  // becomes U+FFFD between a and b.
  const wchar_t unpaired[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  // The literal is split so that b is not read as part of the \xBD escape.
  check(platform::lossy_path_text(fs::path(unpaired)) == "a\xEF\xBF\xBD" "b", "unpaired surrogate");
}

void system_errors() {
  // ERROR_INVALID_FUNCTION has no row in the platform table, so 0 is expected for it.
  const std::pair<int, int> rows[] = {
      {ERROR_FILE_NOT_FOUND, ENOENT}, {ERROR_ACCESS_DENIED, EACCES}, {WSAECONNREFUSED, ECONNREFUSED},
      {WSAETIMEDOUT, ETIMEDOUT},      {WSAECONNRESET, ECONNRESET},   {ERROR_INVALID_FUNCTION, 0},
  };
  for (const auto& [code, error_number] : rows) {
    check(platform::errno_from_system_error(code) == error_number, "system error " + std::to_string(code));
  }
}

// The same values read through another registry call, RegGetValueW.
std::string expected_version(std::string& build) {
  constexpr wchar_t kKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  wchar_t text[256] = {};
  DWORD size = sizeof text;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kKey, L"CurrentBuildNumber", RRF_RT_REG_SZ, nullptr, text, &size) ==
      ERROR_SUCCESS) {
    // RegGetValueW stores a NUL-terminated text, where this loop stops.
    for (const wchar_t* c = text; *c != 0; ++c) build += static_cast<char>(*c);  // digits
  }
  DWORD major = 0;
  size = sizeof major;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kKey, L"CurrentMajorVersionNumber", RRF_RT_REG_DWORD, nullptr, &major,
                   &size) != ERROR_SUCCESS) {
    major = 0;
  }
  // Any build from 22000 up yields major 11, so build 22631 gives "11 (22631)". A missing major
  // value stays 0.
  if (!build.empty() && std::stoul(build) >= 22000) major = 11;
  return std::to_string(major) + " (" + build + ")";
}

// Compares PlatformInfo's build number and version text with the values read directly from the
// registry above.
void registry() {
  const PlatformInfo info;
  std::string build;
  const std::string version = expected_version(build);
  check(!build.empty() && info.os_build_number() == build, "build number: " + build);
  check(info.os_version() == version, "version text: " + version);
  // An absent key must come back as an empty optional rather than a key.
  check(!platform::system_registry().open_local_machine_key(u"SOFTWARE\\Quorvane\\No Such Key"), "missing key");
}

}  // namespace

int main(int argc, char** argv) {
  // Needs exactly one argument, the scratch folder; exit status 2 marks wrong usage.
  if (argc != 2) {
    std::printf("usage: platform_windows_probe <scratch folder>\n");
    return 2;
  }
  const fs::path folder = fs::path(argv[1]);
  fs::create_directories(folder);
  // files and temporary_files write into the scratch folder; the other checks use no files of
  // their own.
  thread_names();
  files(folder);
  temporary_files(folder);
  texts();
  system_errors();
  registry();
  std::printf("%d passed, %d failed\n", g_passed, g_failed);
  return g_failed;
}
