// Native methods that the launcher gives the embedded code loader, defined right
// after the payload is registered and before the start-up program runs.
//
//   __skelv_launcher_provide(name)  private method of every object (Kernel): adds
//                                   `name` to $LOADED_FEATURES through the runtime's
//                                   rb_provide
//
// Adding a feature the runtime's own way keeps its feature index in step; a list
// changed from a script makes the runtime rebuild that index, resolving every entry
// on disk, at its next require. The loader uses the method when it is defined and
// appends to the list itself otherwise.
#pragma once

#include "platform.h"
#include "runtime_entry_table.h"

namespace quorvane::launcher {

// Defines the methods; a runtime that lacks an entry point they need gets none.
void DefineLoaderNativeMethods(Platform& platform, const RuntimeEntryTable& table);

}  // namespace quorvane::launcher
