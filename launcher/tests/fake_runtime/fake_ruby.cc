// A stand-in for the script runtime's shared library. It logs every call it
// receives, one line each, to the file named by FAKE_RUBY_CALL_LOG, and answers
// from a script in the environment:
//   FAKE_RUBY_EVAL_STATES  states of successive rb_eval_string_protect calls ("0,6,0"; then 0)
//   FAKE_RUBY_STRINGS      texts of successive rb_string_value_cstr calls ("a|b"; then "")
//   FAKE_RUBY_ERRINFO      what rb_errinfo returns, in hexadecimal (default 0)
//   FAKE_RUBY_CLEANUP      what ruby_cleanup returns (default 0)
//   FAKE_RUBY_ENV_NAMES    variables whose values ruby_init logs, as the runtime sees them ("A,B")
// Variants leave out one entry point each (FAKE_RUBY_WITHOUT_<NAME>).
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using VALUE = std::uintptr_t;
using ID = std::uintptr_t;

#ifdef _WIN32
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr VALUE kFakeString = 0x5551;  // the one string object the fake hands out

void Log(const std::string& line) {
  const char* path = std::getenv("FAKE_RUBY_CALL_LOG");
  if (path == nullptr) return;
  if (std::FILE* file = std::fopen(path, "ab")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

// The n-th item of a separated list in the environment, or `fallback`.
std::string ScriptItem(const char* variable, char separator, int index, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return fallback;
  std::string rest = value;
  for (int i = 0;; ++i) {
    size_t end = rest.find(separator);
    if (i == index) return rest.substr(0, end);
    if (end == std::string::npos) return fallback;
    rest.erase(0, end + 1);
  }
}

std::string OneLine(const char* text) {
  std::string line;
  for (const char* p = text; *p != '\0'; ++p) line += (*p == '\n') ? std::string("\\n") : std::string(1, *p);
  return line;
}

std::vector<std::string>& InternedNames() {
  static std::vector<std::string> names;
  return names;
}

// The process environment as the launcher left it (on Windows the C run-time's
// copy is not updated by SetEnvironmentVariableW, but the runtime reads the system's).
std::string EnvironmentValue(const std::string& name) {
#ifdef _WIN32
  char value[4096];
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetEnvironmentVariableA(name.c_str(), value, sizeof value);
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return "(unset)";
  return length < sizeof value ? std::string(value, length) : "(too long)";
#else
  const char* value = std::getenv(name.c_str());
  return value != nullptr ? value : "(unset)";
#endif
}

int g_eval_calls = 0;
[[maybe_unused]] int g_string_calls = 0;

}  // namespace

FAKE_EXPORT void ruby_sysinit(int* argc, char*** argv) {
  std::string line = "ruby_sysinit argc=" + std::to_string(*argc);
  for (int i = 0; i < *argc; ++i) line += std::string(i == 0 ? " " : ",") + "[" + (*argv)[i] + "]";
  Log(line);
  *argc = 0;  // the launcher must not rely on what ruby_sysinit leaves behind
  *argv = nullptr;
}

FAKE_EXPORT void ruby_init_stack(void*) { Log("ruby_init_stack"); }
FAKE_EXPORT void ruby_init() {
  Log("ruby_init");
  for (int i = 0;; ++i) {
    const std::string name = ScriptItem("FAKE_RUBY_ENV_NAMES", ',', i, "");
    if (name.empty()) break;
    Log("env " + name + "=" + EnvironmentValue(name));
  }
}
FAKE_EXPORT void ruby_init_loadpath() { Log("ruby_init_loadpath"); }

#ifndef FAKE_RUBY_WITHOUT_RUBY_OPTIONS
FAKE_EXPORT void* ruby_options(int argc, char** argv) {
  std::string line = "ruby_options argc=" + std::to_string(argc);
  for (int i = 0; i < argc; ++i) line += std::string(i == 0 ? " " : ",") + "[" + argv[i] + "]";
  Log(line);
  return nullptr;
}
#endif

#ifndef FAKE_RUBY_WITHOUT_RUBY_SCRIPT
FAKE_EXPORT void ruby_script(const char* name) { Log(std::string("ruby_script ") + name); }
#endif

FAKE_EXPORT VALUE rb_eval_string_protect(const char* text, int* state) {
  *state = std::atoi(ScriptItem("FAKE_RUBY_EVAL_STATES", ',', g_eval_calls++, "0").c_str());
  Log("rb_eval_string_protect state=" + std::to_string(*state) + " " + OneLine(text));
  return kFakeString;
}

FAKE_EXPORT int ruby_cleanup(int state) {
  const int result = std::atoi(ScriptItem("FAKE_RUBY_CLEANUP", ',', 0, "0").c_str());
  Log("ruby_cleanup " + std::to_string(state) + " -> " + std::to_string(result));
  return result;
}

#ifndef FAKE_RUBY_WITHOUT_RB_ERRINFO
FAKE_EXPORT VALUE rb_errinfo() {
  Log("rb_errinfo");
  return static_cast<VALUE>(std::strtoull(ScriptItem("FAKE_RUBY_ERRINFO", ',', 0, "0").c_str(), nullptr, 16));
}
#endif

FAKE_EXPORT ID rb_intern(const char* name) {
  InternedNames().push_back(name);
  return InternedNames().size() - 1;
}

FAKE_EXPORT VALUE rb_funcallv(VALUE receiver, ID method, int argc, const VALUE*) {
  char line[160];
  std::snprintf(line, sizeof line, "rb_funcallv 0x%llx.%s argc=%d", static_cast<unsigned long long>(receiver),
                InternedNames().at(method).c_str(), argc);
  Log(line);
  return kFakeString;
}

FAKE_EXPORT VALUE rb_obj_as_string(VALUE value) {
  char line[64];
  std::snprintf(line, sizeof line, "rb_obj_as_string 0x%llx", static_cast<unsigned long long>(value));
  Log(line);
  return kFakeString;
}

#ifndef FAKE_RUBY_WITHOUT_RB_STRING_VALUE_CSTR
FAKE_EXPORT const char* rb_string_value_cstr(VALUE* value) {
  static std::string text;
  text = ScriptItem("FAKE_RUBY_STRINGS", '|', g_string_calls++, "");
  Log("rb_string_value_cstr -> [" + text + "]");
  return *value == kFakeString ? text.c_str() : "";
}
#endif

FAKE_EXPORT VALUE rb_protect(VALUE (*function)(VALUE), VALUE data, int* state) {
  Log("rb_protect");
  *state = 0;
  return function(data);
}

FAKE_EXPORT void rb_set_errinfo(VALUE) { Log("rb_set_errinfo"); }
