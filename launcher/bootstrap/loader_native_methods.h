// Native methods that the launcher gives the embedded code loader, defined right
// after the payload is registered and before the start-up program runs.
//
//   __skelv_launcher_provide(name)  private method of every object (Kernel): adds
//                                   `name` to $LOADED_FEATURES through the runtime's
//                                   rb_provide
//   __skelv_launcher_blob_slice(blob, offset, size)
//                                   the same private kind: a cut-out of the script
//                                   blob as a string over the blob's lasting bytes,
//                                   or nil when `blob` no longer is those bytes
//   __skelv_launcher_alone          the same private kind: whether the process runs
//                                   one thread (Thread.list makes an array to tell)
//
// Adding a feature the runtime's own way keeps its feature index in step; a list
// changed from a script makes the runtime rebuild that index, resolving every entry
// on disk, at its next require. The loader uses the method when it is defined and
// appends to the list itself otherwise. A cut-out made by byteslice is a copy of
// its bytes; the loader takes one per script it evaluates.
#pragma once

#include <span>

#include "platform/platform.h"
#include "src/runtime_entry_table.h"

namespace quorvane::launcher {

// Defines the methods; a runtime that lacks an entry point a method needs goes
// without that method, and so does a blob without lasting bytes (empty span).
void DefineLoaderNativeMethods(Platform& platform, const RuntimeEntryTable& table,
                               std::span<const unsigned char> lasting_blob);

}  // namespace quorvane::launcher
