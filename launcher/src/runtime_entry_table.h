// The script runtime's C entry points that the launcher binds, and the loading of
// the runtime library (step PlatformLoadRuby).
#pragma once

#include <filesystem>

#include "platform/platform.h"
#include "src/entry_points.h"
#include "src/ruby_types.h"

namespace quorvane::launcher {

struct RuntimeEntryTable {
  LibraryHandle library = nullptr;

  // Bound in this order; the comment says when an entry point may be absent.
  EntryPoint<void(int*, char***)> ruby_sysinit;
  EntryPoint<void(void*)> ruby_init_stack;  // optional
  EntryPoint<void()> ruby_init;
  EntryPoint<void()> ruby_init_loadpath;
  EntryPoint<void*(int, char**)> ruby_options;  // optional
  EntryPoint<void(const char*)> ruby_script;
  EntryPoint<RubyValue(const char*, int*)> rb_eval_string_protect;
  EntryPoint<int(int)> ruby_cleanup;
  EntryPoint<RubyValue()> rb_errinfo;                                        // optional
  EntryPoint<RubyId(const char*)> rb_intern;                                 // optional
  EntryPoint<RubyValue(RubyValue, RubyId, int, const RubyValue*)> rb_funcallv;  // optional
  EntryPoint<RubyValue(RubyValue)> rb_obj_as_string;                         // optional
  EntryPoint<const char*(RubyValue*)> rb_string_value_cstr;                  // optional
  // Optional: runs a function with exceptions caught, so that describing an
  // error can never raise through the launcher's frames.
  EntryPoint<RubyValue(RubyValue (*)(RubyValue), RubyValue, int*)> rb_protect;
  // Optional: puts the pending exception back after a protected call failed.
  EntryPoint<void(RubyValue)> rb_set_errinfo;
};

// Binds every entry point of the table from `library`; throws LauncherFailure
// "Ruby export not found: <name>" for the first missing required one.
void BindRuntimeEntryTable(Platform& platform, LibraryHandle library, RuntimeEntryTable& table);

// Step PlatformLoadRuby: loads the runtime library from the runtime directory, else
// from the fallback runtime folder, and binds its entry points. Throws
// LauncherFailure "Cannot load Ruby DLL:\n" + one diagnostic line per candidate
// when neither loads.
RuntimeEntryTable PlatformLoadRuby(Platform& platform, const std::filesystem::path& runtime_dir,
                                   const std::filesystem::path& fallback_dir);

}  // namespace quorvane::launcher
