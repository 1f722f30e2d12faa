#include "runtime_entry_table.h"

#include <string>

#include "file_system_error.h"
#include "path_text.h"

namespace quorvane::launcher {

namespace fs = std::filesystem;

void BindRuntimeEntryTable(Platform& platform, LibraryHandle library, RuntimeEntryTable& table) {
  EntryPointBinder bind(platform, library, "Ruby export not found: ");
  table.library = library;
  bind.required(table.ruby_sysinit, "ruby_sysinit");
  bind.optional(table.ruby_init_stack, "ruby_init_stack");
  bind.required(table.ruby_init, "ruby_init");
  bind.required(table.ruby_init_loadpath, "ruby_init_loadpath");
  bind.optional(table.ruby_options, "ruby_options");
  bind.required(table.ruby_script, "ruby_script");
  bind.required(table.rb_eval_string_protect, "rb_eval_string_protect");
  bind.required(table.ruby_cleanup, "ruby_cleanup");
  bind.optional(table.rb_errinfo, "rb_errinfo");
  bind.optional(table.rb_intern, "rb_intern");
  bind.optional(table.rb_funcallv, "rb_funcallv");
  bind.optional(table.rb_obj_as_string, "rb_obj_as_string");
  bind.optional(table.rb_string_value_cstr, "rb_string_value_cstr");
  bind.optional(table.rb_protect, "rb_protect");
  bind.optional(table.rb_set_errinfo, "rb_set_errinfo");
}

RuntimeEntryTable PlatformLoadRuby(Platform& platform, const fs::path& runtime_dir,
                                   const fs::path& fallback_dir) {
  const PlatformValues& values = platform.values();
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
    LibraryHandle library = platform.load_library_at(candidate, reason);
    if (library == nullptr) {
      diagnostics += "  " + PathToUtf8(candidate) + ": " + reason + "\n";
      continue;
    }
    RuntimeEntryTable table;
    BindRuntimeEntryTable(platform, library, table);
    return table;
  }
  throw LauncherFailure("Cannot load Ruby DLL:\n" + diagnostics);
}

}  // namespace quorvane::launcher
