#include "bootstrap/loader_native_methods.h"

#include <cstring>
#include <string_view>

#include "src/entry_points.h"
#include "src/ruby_types.h"

namespace quorvane::launcher {
namespace {

// The runtime calls a global function with the receiver and its `arity` arguments;
// the definition takes any function (the generic pointer type that casts allow).
using AnyMethod = void (*)();
using MethodOfNone = RubyValue (*)(RubyValue self);
using MethodOfOne = RubyValue (*)(RubyValue self, RubyValue argument);
using MethodOfThree = RubyValue (*)(RubyValue self, RubyValue first, RubyValue second, RubyValue third);

struct TextRange {
  const char* begin;
  const char* end;
};

struct LoaderNativeEntryTable {
  EntryPoint<void(const char*, AnyMethod, int)> rb_define_global_function;
  EntryPoint<void(const char*)> rb_provide;
  EntryPoint<const char*(RubyValue*)> rb_string_value_cstr;
  // For the blob's cut-outs; all optional.
  EntryPoint<char*(RubyValue*)> rb_string_value_ptr;
  EntryPoint<RubyValue(const char*, RubyLong)> rb_str_new_static;
  EntryPoint<long long(RubyValue)> rb_num2ll;
  EntryPoint<RubyId(const char*)> rb_intern;
  EntryPoint<RubyValue(RubyValue, RubyId, int, const RubyValue*)> rb_funcallv;
  // For the scan of class and module statements; all optional.
  EntryPoint<RubyValue()> rb_ary_new;
  EntryPoint<RubyValue(RubyValue, RubyValue)> rb_ary_push;
  EntryPoint<RubyValue(const char*, RubyLong)> rb_str_new;
  // Optional: the statement kinds as the runtime's shared frozen strings.
  EntryPoint<RubyValue(const char*, RubyLong)> rb_interned_str;
  // Optional: whether the process runs one thread.
  EntryPoint<int()> rb_thread_alone;
};

// Written once, before the start-up program can call the methods.
LoaderNativeEntryTable g_runtime;
std::span<const unsigned char> g_lasting_blob;
RubyId g_bytesize = 0;

// Called by the runtime, which may leave it by a long jump (a name holding a NUL
// byte raises): it owns nothing that needs a destructor.
RubyValue Provide(RubyValue /*self*/, RubyValue name) {
  g_runtime.rb_provide(g_runtime.rb_string_value_cstr(&name));
  return kRubyNil;
}

// The bytes of `blob` from `offset` for `size` (fewer at its end) as a string over
// the lasting blob itself, no copy; nil unless `blob` still is those very bytes
// (a script that changed the string holds a copy) and the range starts inside it,
// leaving every other case to the caller's byteslice.
RubyValue BlobSlice(RubyValue /*self*/, RubyValue blob, RubyValue offset, RubyValue size) {
  if (g_runtime.rb_string_value_ptr(&blob) != reinterpret_cast<const char*>(g_lasting_blob.data())) return kRubyNil;
  const long long length = g_runtime.rb_num2ll(g_runtime.rb_funcallv(blob, g_bytesize, 0, nullptr));
  if (length != static_cast<long long>(g_lasting_blob.size())) return kRubyNil;
  const long long from = g_runtime.rb_num2ll(offset);
  const long long wanted = g_runtime.rb_num2ll(size);
  if (from < 0 || from > length || wanted < 0) return kRubyNil;
  const long long taken = wanted < length - from ? wanted : length - from;
  return g_runtime.rb_str_new_static(reinterpret_cast<const char*>(g_lasting_blob.data()) + from,
                                     static_cast<RubyLong>(taken));
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsWord(char c) { return IsUpper(c) || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

const char* SkipBlanks(const char* at, const char* end) {
  while (at < end && IsBlank(*at)) ++at;
  return at;
}

// A constant path at `at`: an optional leading "::" (not part of the path), then
// one or more names that begin with a capital, joined by "::". Its end, or nullptr.
const char* ConstantPathEnd(const char*& at, const char* end) {
  if (end - at >= 3 && at[0] == ':' && at[1] == ':' && IsUpper(at[2])) at += 2;
  if (at == end || !IsUpper(*at)) return nullptr;
  const char* path_end = at + 1;
  for (;;) {
    while (path_end < end && IsWord(*path_end)) ++path_end;
    if (end - path_end < 3 || path_end[0] != ':' || path_end[1] != ':' || !IsUpper(path_end[2])) return path_end;
    path_end += 3;
  }
}

// The statement's keyword when a line, after blanks, starts with "class" or
// "module" and a blank.
std::string_view Keyword(const char* at, const char* end) {
  for (std::string_view keyword : {std::string_view("class"), std::string_view("module")}) {
    if (static_cast<std::size_t>(end - at) > keyword.size() && std::string_view(at, keyword.size()) == keyword &&
        IsBlank(at[keyword.size()])) {
      return keyword;
    }
  }
  return {};
}

// The kind as a frozen string the runtime keeps once for all callers (asked of it
// per statement, it allocates nothing), or a new string where it cannot.
RubyValue Kind(std::string_view keyword) {
  const auto length = static_cast<RubyLong>(keyword.size());
  return g_runtime.rb_interned_str ? g_runtime.rb_interned_str(keyword.data(), length)
                                  : g_runtime.rb_str_new(keyword.data(), length);
}

RubyValue Alone(RubyValue /*self*/) { return g_runtime.rb_thread_alone() != 0 ? kRubyTrue : kRubyFalse; }

RubyValue Bytes(TextRange range) {
  return g_runtime.rb_str_new(range.begin, static_cast<RubyLong>(range.end - range.begin));
}

// The class and module statements of a script's source, in source order, as
// [kind, constant path, superclass path or nil] of binary strings: lines that
// start, after blanks, with "class" or "module", blanks and a constant path,
// optionally followed by "<" and the superclass's path. The loader's own scan
// (each_definition) finds the same; this one copies nothing but its results.
RubyValue Definitions(RubyValue /*self*/, RubyValue source) {
  const char* text = g_runtime.rb_string_value_ptr(&source);
  const long long length = g_runtime.rb_num2ll(g_runtime.rb_funcallv(source, g_bytesize, 0, nullptr));
  const char* const end = text + length;
  const RubyValue found = g_runtime.rb_ary_new();
  for (const char* line = text; line < end;) {
    const char* newline = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
    const char* line_end = newline != nullptr ? newline : end;
    const char* at = SkipBlanks(line, line_end);
    const std::string_view keyword = Keyword(at, line_end);
    if (!keyword.empty()) {
      const char* path = SkipBlanks(at + keyword.size(), line_end);
      if (const char* path_end = ConstantPathEnd(path, line_end)) {
        RubyValue superclass = kRubyNil;
        const char* after = SkipBlanks(path_end, line_end);
        if (after < line_end && *after == '<') {
          const char* super_path = SkipBlanks(after + 1, line_end);
          if (const char* super_end = ConstantPathEnd(super_path, line_end)) superclass = Bytes({super_path, super_end});
        }
        const RubyValue definition = g_runtime.rb_ary_new();
        g_runtime.rb_ary_push(definition, Kind(keyword));
        g_runtime.rb_ary_push(definition, Bytes({path, path_end}));
        g_runtime.rb_ary_push(definition, superclass);
        g_runtime.rb_ary_push(found, definition);
      }
    }
    line = line_end + 1;
  }
  return found;
}

}  // namespace

void DefineLoaderNativeMethods(Platform& platform, const RuntimeEntryTable& table,
                               std::span<const unsigned char> lasting_blob) {
  EntryPointBinder bind(platform, table.library, "Ruby export not found: ");
  LoaderNativeEntryTable runtime;
  bind.Optional(runtime.rb_define_global_function, "rb_define_global_function");
  bind.Optional(runtime.rb_provide, "rb_provide");
  bind.Optional(runtime.rb_string_value_ptr, "rb_string_value_ptr");
  bind.Optional(runtime.rb_str_new_static, "rb_str_new_static");
  bind.Optional(runtime.rb_num2ll, "rb_num2ll");
  bind.Optional(runtime.rb_ary_new, "rb_ary_new");
  bind.Optional(runtime.rb_ary_push, "rb_ary_push");
  bind.Optional(runtime.rb_str_new, "rb_str_new");
  bind.Optional(runtime.rb_interned_str, "rb_interned_str");
  bind.Optional(runtime.rb_thread_alone, "rb_thread_alone");
  runtime.rb_string_value_cstr = table.rb_string_value_cstr;
  runtime.rb_intern = table.rb_intern;
  runtime.rb_funcallv = table.rb_funcallv;
  if (!runtime.rb_define_global_function || !runtime.rb_provide || !runtime.rb_string_value_cstr) return;
  g_runtime = runtime;
  g_runtime.rb_define_global_function("__skelv_launcher_provide", reinterpret_cast<AnyMethod>(MethodOfOne{&Provide}),
                                      1);
  if (runtime.rb_thread_alone) {
    g_runtime.rb_define_global_function("__skelv_launcher_alone", reinterpret_cast<AnyMethod>(MethodOfNone{&Alone}),
                                        0);
  }
  if (!runtime.rb_string_value_ptr || !runtime.rb_num2ll || !runtime.rb_intern || !runtime.rb_funcallv) return;
  g_bytesize = runtime.rb_intern("bytesize");
  if (runtime.rb_ary_new && runtime.rb_ary_push && runtime.rb_str_new) {
    g_runtime.rb_define_global_function("__skelv_launcher_definitions",
                                        reinterpret_cast<AnyMethod>(MethodOfOne{&Definitions}), 1);
  }
  if (!lasting_blob.empty() && runtime.rb_str_new_static) {
    g_lasting_blob = lasting_blob;
    g_runtime.rb_define_global_function("__skelv_launcher_blob_slice",
                                        reinterpret_cast<AnyMethod>(MethodOfThree{&BlobSlice}), 3);
  }
}

}  // namespace quorvane::launcher
