#include "loader_native_methods.h"

#include "entry_points.h"
#include "ruby_types.h"

namespace quorvane::launcher {
namespace {

using MethodOfOne = RubyValue (*)(RubyValue self, RubyValue argument);

struct LoaderNativeEntryTable {
  EntryPoint<void(const char*, MethodOfOne, int)> rb_define_global_function;
  EntryPoint<void(const char*)> rb_provide;
  EntryPoint<const char*(RubyValue*)> rb_string_value_cstr;
};

// Written once, before the start-up program can call the methods.
LoaderNativeEntryTable g_runtime;

// Called by the runtime, which may leave it by a long jump (a name holding a NUL
// byte raises): it owns nothing that needs a destructor.
RubyValue Provide(RubyValue /*self*/, RubyValue name) {
  g_runtime.rb_provide(g_runtime.rb_string_value_cstr(&name));
  return kRubyNil;
}

}  // namespace

void DefineLoaderNativeMethods(Platform& platform, const RuntimeEntryTable& table) {
  EntryPointBinder bind(platform, table.library, "Ruby export not found: ");
  LoaderNativeEntryTable runtime;
  bind.Optional(runtime.rb_define_global_function, "rb_define_global_function");
  bind.Optional(runtime.rb_provide, "rb_provide");
  runtime.rb_string_value_cstr = table.rb_string_value_cstr;
  if (!runtime.rb_define_global_function || !runtime.rb_provide || !runtime.rb_string_value_cstr) return;
  g_runtime = runtime;
  g_runtime.rb_define_global_function("__skelv_launcher_provide", &Provide, 1);
}

}  // namespace quorvane::launcher
