#include "loader_native_methods.h"

#include "entry_points.h"
#include "ruby_types.h"

namespace quorvane::launcher {
namespace {

// The runtime calls a global function with the receiver and its `arity` arguments;
// the definition takes any function (the generic pointer type that casts allow).
using AnyMethod = void (*)();
using MethodOfOne = RubyValue (*)(RubyValue self, RubyValue argument);
using MethodOfThree = RubyValue (*)(RubyValue self, RubyValue first, RubyValue second, RubyValue third);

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
  runtime.rb_string_value_cstr = table.rb_string_value_cstr;
  runtime.rb_intern = table.rb_intern;
  runtime.rb_funcallv = table.rb_funcallv;
  if (!runtime.rb_define_global_function || !runtime.rb_provide || !runtime.rb_string_value_cstr) return;
  g_runtime = runtime;
  g_runtime.rb_define_global_function("__skelv_launcher_provide", reinterpret_cast<AnyMethod>(MethodOfOne{&Provide}),
                                      1);
  if (lasting_blob.empty() || !runtime.rb_string_value_ptr || !runtime.rb_str_new_static || !runtime.rb_num2ll ||
      !runtime.rb_intern || !runtime.rb_funcallv) {
    return;
  }
  g_lasting_blob = lasting_blob;
  g_bytesize = runtime.rb_intern("bytesize");
  g_runtime.rb_define_global_function("__skelv_launcher_blob_slice",
                                      reinterpret_cast<AnyMethod>(MethodOfThree{&BlobSlice}), 3);
}

}  // namespace quorvane::launcher
