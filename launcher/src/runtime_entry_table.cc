/*
 * Loads the script runtime's shared library and binds its C entry points into a RuntimeEntryTable.
 * PlatformLoadRuby tries the runtime directory first, then the fallback folder, and collects one
 * diagnostic line per failed candidate. The first library that loads goes to
 * BindRuntimeEntryTable, which records the handle and binds every name in field order.
 */
#include "src/runtime_entry_table.h"

#include <string>

#include "src/file_system_error.h"
#include "src/path_text.h"

namespace quorvane::launcher {

namespace fs = std::filesystem;

void BindRuntimeEntryTable(Platform& platform, LibraryHandle library, RuntimeEntryTable& table) {
  // A missing required name throws this prefix plus the name. Optional ones may stay unbound, and
  // callers test them before use.
  EntryPointBinder bind(platform, library, "Ruby export not found: ");
  table.library = library;
  bind.Required(table.ruby_sysinit, "ruby_sysinit");
  bind.Optional(table.ruby_init_stack, "ruby_init_stack");
  bind.Required(table.ruby_init, "ruby_init");
  bind.Required(table.ruby_init_loadpath, "ruby_init_loadpath");
  bind.Optional(table.ruby_options, "ruby_options");
  bind.Required(table.ruby_script, "ruby_script");
  bind.Required(table.rb_eval_string_protect, "rb_eval_string_protect");
  bind.Required(table.ruby_cleanup, "ruby_cleanup");
  bind.Optional(table.rb_errinfo, "rb_errinfo");
  bind.Optional(table.rb_intern, "rb_intern");
  bind.Optional(table.rb_funcallv, "rb_funcallv");
  bind.Optional(table.rb_obj_as_string, "rb_obj_as_string");
  bind.Optional(table.rb_string_value_cstr, "rb_string_value_cstr");
  bind.Optional(table.rb_protect, "rb_protect");
  bind.Optional(table.rb_set_errinfo, "rb_set_errinfo");
}

RuntimeEntryTable PlatformLoadRuby(Platform& platform, const fs::path& runtime_dir,
                                   const fs::path& fallback_dir) {
  const PlatformValues& values = platform.Values();
  // The two candidates are "<runtime_dir>/<lib>" and then "<fallback_dir>/<fallback
  // folder>/<lib>".
  const fs::path library_name = Utf8ToPath(values.runtime_library_name);
  const fs::path candidates[] = {
      runtime_dir / library_name,
      fallback_dir / Utf8ToPath(values.fallback_library_folder) / library_name,
  };
  std::string diagnostics;
  for (const fs::path& candidate : candidates) {
    if (!PathExists(candidate)) {
      diagnostics += "  " + PathToUtf8(candidate) + ": file not found\n";
      continue;
    }
    std::string reason;
    LibraryHandle library = platform.LoadLibraryAt(candidate, reason);
    if (library == nullptr) {
      diagnostics += "  " + PathToUtf8(candidate) + ": " + reason + "\n";
      continue;
    }
    RuntimeEntryTable table;
    BindRuntimeEntryTable(platform, library, table);
    // A binding failure propagates from here; once a library has loaded, the second candidate is
    // not tried.
    return table;
  }
  // Reached only when no candidate loaded. The diagnostics then hold one indented line per
  // candidate, such as "  <path>: file not found".
  throw LauncherFailure("Cannot load Ruby DLL:\n" + diagnostics);
}

}  // namespace quorvane::launcher
