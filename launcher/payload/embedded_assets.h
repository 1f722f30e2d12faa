// Step RegisterEmbeddedAssets: the embedded payload becomes six globals of the
// script runtime before any script runs.
//
//   $SKELV_EMBEDDED_RB            key (script name or alias) => [path, offset, size],
//                                 one array shared by all keys of a script
//   $SKELV_EMBEDDED_RB_NAMES      key => [name, alias...], shared likewise
//   $SKELV_EMBEDDED_RB_BLOB       the decompressed script blob (binary string)
//   $SKELV_EMBEDDED_FILELIST_RANGE [offset, size] of the load-order list; unset without one
//   $SKELV_EMBEDDED_SO            native feature key => root-relative file
//   $SKELV_EMBEDDED_RESOURCES     resource name => contents (binary string)
//
// The globals' objects are pinned (when the runtime offers it) before they are
// stored, so they live until the process ends; everything else made here is stored
// in them at once. Hash keys are frozen strings. Keys shared by two scripts end up
// with the later script's arrays.
//
// The blob decodes into memory of its own that lives until the process ends, and
// its string is made over those bytes (when the runtime can): the runtime never
// copies or frees them, and a script that changes the string gets a copy of its own.
// Names and paths are made over the payload's manifest and tables the same way.
#pragma once

#include "payload/embedded_manifest.h"
#include "payload/embedded_payload.h"
#include "platform/platform.h"
#include "src/entry_points.h"
#include "src/ruby_types.h"
#include "src/runtime_entry_table.h"

namespace quorvane::launcher {

struct RegistrationEntryTable {
  EntryPoint<RubyValue()> rb_hash_new;
  EntryPoint<RubyValue()> rb_ary_new;
  EntryPoint<RubyValue(const char*, RubyLong)> rb_str_new;       // binary string
  EntryPoint<RubyValue(const char*, RubyLong)> rb_utf8_str_new;  // optional
  EntryPoint<RubyValue(RubyValue, RubyValue)> rb_ary_push;
  EntryPoint<RubyValue(RubyValue, RubyValue, RubyValue)> rb_hash_aset;
  EntryPoint<RubyValue(long long)> rb_ll2inum;
  EntryPoint<RubyValue(const char*, RubyValue)> rb_gv_set;
  EntryPoint<void(RubyValue)> rb_gc_register_mark_object;  // optional
  // Optional: the buffer of a string made without contents, so an item decodes
  // straight into its string.
  EntryPoint<char*(RubyValue*)> rb_string_value_ptr;
  // Optional: a frozen string key is stored as it is; an unfrozen one is copied
  // into the runtime's table of deduplicated strings first.
  EntryPoint<RubyValue(RubyValue)> rb_obj_freeze;
  // Optional: strings over bytes that the caller keeps unchanged for good, binary
  // and tagged UTF-8; a script that changes one gets a copy of its own.
  EntryPoint<RubyValue(const char*, RubyLong)> rb_str_new_static;
  EntryPoint<RubyValue(const char*, RubyLong)> rb_utf8_str_new_static;
};

// Binds the table from the runtime library; throws LauncherFailure
// "Ruby export not found: <name>" for the first missing required entry point.
RegistrationEntryTable BindRegistrationEntryTable(Platform& platform, LibraryHandle runtime_library);

// The whole step over a bound table. The payload's bytes and tables must last as
// long as the process: names and paths are made over them. Throws LauncherFailure
// on a manifest or decompression error; the globals set until then are never
// read. Returns the
// blob's lasting bytes, the buffer of $SKELV_EMBEDDED_RB_BLOB while no script has
// changed it; empty when the blob went into an ordinary runtime string.
std::span<const unsigned char> RegisterPayload(Platform& platform, const RegistrationEntryTable& runtime,
                                               const EmbeddedPayload& payload);

// Step RegisterEmbeddedAssets of the start-up sequence; returns as RegisterPayload.
std::span<const unsigned char> RegisterEmbeddedAssets(Platform& platform, const RuntimeEntryTable& table,
                                                      const EmbeddedPayload& payload = kEmbeddedPayload);

}  // namespace quorvane::launcher
