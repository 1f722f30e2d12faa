#include "payload/embedded_assets.h"

#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "payload/zstd_library.h"

namespace quorvane::launcher {
namespace {

class PayloadRegistrar {
 public:
  PayloadRegistrar(Platform& platform, const RegistrationEntryTable& runtime)
      : platform_(platform), runtime_(runtime) {}

  std::span<const unsigned char> Register(const EmbeddedPayload& payload) {
    scripts_ = SetGlobal("$SKELV_EMBEDDED_RB", Pinned(runtime_.rb_hash_new()));
    names_ = SetGlobal("$SKELV_EMBEDDED_RB_NAMES", Pinned(runtime_.rb_hash_new()));
    extensions_ = SetGlobal("$SKELV_EMBEDDED_SO", Pinned(runtime_.rb_hash_new()));
    resources_ = SetGlobal("$SKELV_EMBEDDED_RESOURCES", Pinned(runtime_.rb_hash_new()));

    SetGlobal("$SKELV_EMBEDDED_RB_BLOB", Pinned(Blob(payload)));

    const auto list = ParseEmbeddedManifest(payload.bytes + payload.manifest_position, payload.manifest_size,
                                            [this](const ManifestEntry& entry) { RegisterManifestEntry(entry); });
    if (list) {
      const RubyValue range = Pinned(runtime_.rb_ary_new());
      runtime_.rb_ary_push(range, Integer(list->offset));
      runtime_.rb_ary_push(range, Integer(list->size));
      SetGlobal("$SKELV_EMBEDDED_FILELIST_RANGE", range);
    }

    for (const EmbeddedExtension& extension : payload.extensions) RegisterExtension(extension);
    for (const EmbeddedResource& resource : payload.resources) RegisterResource(payload, resource);
    return lasting_blob_;
  }

 private:
  // Objects below are stored at once in the pinned hashes, which keep them alive;
  // until then they sit on this thread's stack, where the collector sees them.
  void RegisterManifestEntry(const ManifestEntry& entry) {
    const RubyValue entry_array = runtime_.rb_ary_new();
    const RubyValue names_array = runtime_.rb_ary_new();
    const RubyValue name = Key(entry.name);
    runtime_.rb_ary_push(entry_array, Text(entry.path));
    runtime_.rb_ary_push(entry_array, Integer(entry.offset));
    runtime_.rb_ary_push(entry_array, Integer(entry.size));
    runtime_.rb_ary_push(names_array, name);
    runtime_.rb_hash_aset(scripts_, name, entry_array);
    runtime_.rb_hash_aset(names_, name, names_array);
    for (std::string_view alias : entry.aliases) {
      const RubyValue key = Key(alias);
      runtime_.rb_ary_push(names_array, key);
      runtime_.rb_hash_aset(scripts_, key, entry_array);
      runtime_.rb_hash_aset(names_, key, names_array);
    }
  }

  void RegisterExtension(const EmbeddedExtension& extension) {
    const RubyValue key = Key(extension.key);
    runtime_.rb_hash_aset(extensions_, key, Text(extension.path));
  }

  void RegisterResource(const EmbeddedPayload& payload, const EmbeddedResource& resource) {
    const RubyValue name = Key(resource.name);
    runtime_.rb_hash_aset(resources_, name, DecompressedBytes(payload, resource.frame));
  }

  // The blob's string, over lasting memory when the runtime and the system allow.
  // Scripts are cut out of it by the thousand; over lasting bytes a cut-out can
  // point into them instead of copying. The frame is read through the platform,
  // which may copy it more cheaply than the decoder would fault it in.
  RubyValue Blob(const EmbeddedPayload& payload) {
    const EmbeddedFrame& frame = payload.blob;
    if (runtime_.rb_str_new_static) {
      // One byte more, zero, ends the bytes as the runtime's own strings are ended.
      const std::span<unsigned char> memory = platform_.AllocateLasting(static_cast<std::size_t>(frame.size) + 1);
      if (!memory.empty()) {
        const std::span<unsigned char> bytes = memory.first(static_cast<std::size_t>(frame.size));
        platform_.ReadProgramData({payload.bytes + frame.position, static_cast<std::size_t>(frame.compressed_size)},
                                  [&](std::span<const unsigned char> compressed) {
                                    DecompressZstdInto(compressed.data(), compressed.size(), bytes);
                                  });
        memory.back() = 0;
        lasting_blob_ = bytes;
        return runtime_.rb_str_new_static(reinterpret_cast<const char*>(bytes.data()),
                                          static_cast<RubyLong>(bytes.size()));
      }
    }
    return DecompressedBytes(payload, frame);
  }

  // A byte string of the frame's contents. The frame decodes straight into the
  // string's own buffer when the runtime hands it out; otherwise through a buffer
  // that is released before the next item, so the peak is one item.
  RubyValue DecompressedBytes(const EmbeddedPayload& payload, const EmbeddedFrame& frame) {
    const unsigned char* source = payload.bytes + frame.position;
    if (runtime_.rb_string_value_ptr) {
      RubyValue bytes = runtime_.rb_str_new(nullptr, static_cast<RubyLong>(frame.size));
      char* buffer = runtime_.rb_string_value_ptr(&bytes);
      DecompressZstdInto(source, frame.compressed_size,
                         {reinterpret_cast<unsigned char*>(buffer), static_cast<std::size_t>(frame.size)});
      return bytes;
    }
    const std::vector<unsigned char> buffer = DecompressZstd(source, frame.compressed_size, frame.size);
    return runtime_.rb_str_new(reinterpret_cast<const char*>(buffer.data()), static_cast<RubyLong>(buffer.size()));
  }

  // Every text lies in the payload's manifest or the generated tables, which last
  // as long as the process, and is ended by a NUL there: the string is made over
  // it rather than a copy when the runtime can.
  RubyValue Text(std::string_view text) const {
    const auto length = static_cast<RubyLong>(text.size());
    if (runtime_.rb_utf8_str_new_static) return runtime_.rb_utf8_str_new_static(text.data(), length);
    if (runtime_.rb_utf8_str_new) return runtime_.rb_utf8_str_new(text.data(), length);
    return runtime_.rb_str_new(text.data(), length);
  }

  // A hash key: frozen, so that the hash keeps this very string instead of making
  // a deduplicated frozen copy of its own.
  RubyValue Key(std::string_view text) const {
    const RubyValue key = Text(text);
    return runtime_.rb_obj_freeze ? runtime_.rb_obj_freeze(key) : key;
  }

  RubyValue Integer(std::uint64_t value) const { return runtime_.rb_ll2inum(static_cast<long long>(value)); }

  RubyValue Pinned(RubyValue object) const {
    if (runtime_.rb_gc_register_mark_object) runtime_.rb_gc_register_mark_object(object);
    return object;
  }

  RubyValue SetGlobal(const char* name, RubyValue value) const {
    runtime_.rb_gv_set(name, value);
    return value;
  }

  Platform& platform_;
  const RegistrationEntryTable& runtime_;
  std::span<const unsigned char> lasting_blob_;
  RubyValue scripts_ = 0, names_ = 0, extensions_ = 0, resources_ = 0;
};

}  // namespace

RegistrationEntryTable BindRegistrationEntryTable(Platform& platform, LibraryHandle runtime_library) {
  RegistrationEntryTable table;
  EntryPointBinder bind(platform, runtime_library, "Ruby export not found: ");
  bind.Required(table.rb_hash_new, "rb_hash_new");
  bind.Required(table.rb_ary_new, "rb_ary_new");
  bind.Required(table.rb_str_new, "rb_str_new");
  bind.Optional(table.rb_utf8_str_new, "rb_utf8_str_new");
  bind.Required(table.rb_ary_push, "rb_ary_push");
  bind.Required(table.rb_hash_aset, "rb_hash_aset");
  bind.Required(table.rb_ll2inum, "rb_ll2inum");
  bind.Required(table.rb_gv_set, "rb_gv_set");
  bind.Optional(table.rb_gc_register_mark_object, "rb_gc_register_mark_object");
  bind.Optional(table.rb_string_value_ptr, "rb_string_value_ptr");
  bind.Optional(table.rb_obj_freeze, "rb_obj_freeze");
  bind.Optional(table.rb_str_new_static, "rb_str_new_static");
  bind.Optional(table.rb_utf8_str_new_static, "rb_utf8_str_new_static");
  return table;
}

std::span<const unsigned char> RegisterPayload(Platform& platform, const RegistrationEntryTable& runtime,
                                               const EmbeddedPayload& payload) {
  return PayloadRegistrar(platform, runtime).Register(payload);
}

std::span<const unsigned char> RegisterEmbeddedAssets(Platform& platform, const RuntimeEntryTable& table,
                                                      const EmbeddedPayload& payload) {
  return RegisterPayload(platform, BindRegistrationEntryTable(platform, table.library), payload);
}

}  // namespace quorvane::launcher
