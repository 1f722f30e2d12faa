// Registration over a fake runtime that records every call, with the fixture
// payload linked into this test.
#include "payload/embedded_assets.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "src/launcher_failure.h"
#include "tests/fake_platform.h"

namespace quorvane::launcher::testing {
namespace {

// Objects of the fake runtime; a RubyValue is an index into `objects` (from 1).
struct FakeObject {
  // The kind decides which checks apply: AllReachable leaves integers out, and RegisterMarkObject
  // records pinning one as a fault. A default-built object, slot 0 included, counts as an integer.
  enum Kind { kHash, kArray, kString, kInteger } kind = kInteger;
  bool utf8 = false;
  bool frozen = false;
  bool over_lasting_bytes = false;  // made by rb_str_new_static
  std::string bytes;
  long long number = 0;
  std::vector<RubyValue> items;           // array
  std::map<std::string, RubyValue> map;   // hash, keyed by the key's bytes
  // HashAset fills this with emplace, so the first key object stored for given bytes stays even
  // after a later set replaces the value.
  std::map<std::string, RubyValue> keys;  // hash: the key object kept for those bytes
};

struct FakeRuntime {
  // The unused first element makes the first Make return 1, so the value 0 never names a made
  // object. Any later Make may reallocate, so a FakeObject reference is only good until the next
  // object is made.
  std::vector<FakeObject> objects{1};  // slot 0 unused
  std::map<std::string, RubyValue> globals;
  std::set<RubyValue> pinned;
  // Globals set before they were pinned, integers pinned, unfrozen hash keys.
  std::vector<std::string> faults;
  // When true, GvSet records a fault for a global whose value was not pinned first. The test
  // without the optional entry points turns this off because it has no pinning call.
  bool pinning = true;
  // When true, HashAset records a fault for a key that was not frozen. It is turned off when
  // rb_obj_freeze is absent.
  bool freezing = true;

  // The object is appended and its index returned. The first call returns 1, the next 2, and so
  // on.
  RubyValue Make(FakeObject::Kind kind, bool utf8 = false, std::string bytes = "", long long number = 0) {
    FakeObject& made = objects.emplace_back();
    made.kind = kind;
    made.utf8 = utf8;
    made.bytes = std::move(bytes);
    made.number = number;
    return objects.size() - 1;
  }
  // Whether every object made is reachable from the globals.
  bool AllReachable() const {
    // The walk is depth-first with an explicit stack, starting from every global and following
    // array items, hash values and the kept key objects.
    std::set<RubyValue> seen;
    std::vector<RubyValue> pending;
    for (const auto& [name, value] : globals) pending.push_back(value);
    while (!pending.empty()) {
      const RubyValue value = pending.back();
      pending.pop_back();
      // Shared arrays are reached through several hash values; skipping already-seen values makes
      // each object be visited once and lets the walk end.
      if (!seen.insert(value).second) continue;
      const FakeObject& object = objects[value];
      pending.insert(pending.end(), object.items.begin(), object.items.end());
      for (const auto& [key, item] : object.map) pending.push_back(item);
      for (const auto& [key, key_object] : object.keys) pending.push_back(key_object);
    }
    // Every non-integer object made, from slot 1 on, must have been reached from some global.
    for (RubyValue value = 1; value < objects.size(); ++value) {
      if (objects[value].kind != FakeObject::kInteger && !seen.contains(value)) return false;
    }
    return true;
  }
};

// The bound entry points are free functions passed as void*, with no state argument, so they reach
// the fixture's runtime through this pointer. SetUp sets it and TearDown clears it.
FakeRuntime* runtime = nullptr;

RubyValue HashNew() { return runtime->Make(FakeObject::kHash); }
RubyValue AryNew() { return runtime->Make(FakeObject::kArray); }
// Without bytes the string holds `length` bytes of no particular value.
RubyValue StrNew(const char* bytes, RubyLong length) {
  const auto size = static_cast<size_t>(length);
  // With a null pointer, `length` placeholder bytes are made so that the caller can fill them in
  // place through StringValuePtr.
  return runtime->Make(FakeObject::kString, false, bytes != nullptr ? std::string(bytes, size) : std::string(size, '?'));
}
RubyValue StrNewStatic(const char* bytes, RubyLong length) {
  const RubyValue made = StrNew(bytes, length);
  runtime->objects[made].over_lasting_bytes = true;
  return made;
}
RubyValue Utf8StrNew(const char* bytes, RubyLong length) {
  return runtime->Make(FakeObject::kString, true, std::string(bytes, static_cast<size_t>(length)));
}
// Over lasting bytes, which the runtime may read up to their ending NUL.
RubyValue Utf8StrNewStatic(const char* bytes, RubyLong length) {
  // This reads the byte just past the text. For example, "abc" with length 3 must have a NUL at
  // bytes[3].
  if (bytes[length] != '\0') runtime->faults.push_back("text without its NUL");
  const RubyValue made = Utf8StrNew(bytes, length);
  runtime->objects[made].over_lasting_bytes = true;
  return made;
}
RubyValue AryPush(RubyValue array, RubyValue item) {
  runtime->objects[array].items.push_back(item);
  return array;
}
// Like the runtime, an equal key already present keeps its key object.
RubyValue HashAset(RubyValue hash, RubyValue key, RubyValue value) {
  // The fault is recorded before storing, so an unfrozen key is still stored but the test's fault
  // list shows it.
  if (runtime->freezing && !runtime->objects[key].frozen) runtime->faults.push_back("unfrozen key");
  FakeObject& table = runtime->objects[hash];
  const std::string& bytes = runtime->objects[key].bytes;
  // The value for repeated bytes is overwritten, so the later of two sets wins. The key object is
  // only added when the bytes are new. When "fakegem" is set twice, the second value is kept with
  // the first key object.
  table.map[bytes] = value;
  table.keys.emplace(bytes, key);
  return value;
}
RubyValue Ll2Inum(long long number) { return runtime->Make(FakeObject::kInteger, false, "", number); }
RubyValue GvSet(const char* name, RubyValue value) {
  // A value must be pinned before it becomes a global, or the name is recorded as a fault.
  if (runtime->pinning && !runtime->pinned.contains(value)) runtime->faults.push_back(std::string("unpinned ") + name);
  runtime->globals[name] = value;
  return value;
}
// The pointer is writable and points into the string's own bytes, which lets registration decode
// straight into a string made by StrNew.
char* StringValuePtr(RubyValue* string) { return runtime->objects[*string].bytes.data(); }
RubyValue ObjFreeze(RubyValue object) {
  runtime->objects[object].frozen = true;
  return object;
}
void RegisterMarkObject(RubyValue value) {
  // The integer is still inserted into `pinned` after the fault is recorded.
  if (runtime->objects[value].kind == FakeObject::kInteger) runtime->faults.push_back("pinned an integer");
  runtime->pinned.insert(value);
}

// The required entry points, and the optional ones too or none of them.
RegistrationEntryTable FakeTable(bool with_optional) {
  RegistrationEntryTable table;
  table.rb_hash_new.Bind(reinterpret_cast<void*>(&HashNew));
  table.rb_ary_new.Bind(reinterpret_cast<void*>(&AryNew));
  table.rb_str_new.Bind(reinterpret_cast<void*>(&StrNew));
  table.rb_ary_push.Bind(reinterpret_cast<void*>(&AryPush));
  table.rb_hash_aset.Bind(reinterpret_cast<void*>(&HashAset));
  table.rb_ll2inum.Bind(reinterpret_cast<void*>(&Ll2Inum));
  table.rb_gv_set.Bind(reinterpret_cast<void*>(&GvSet));
  // Only these six are left unbound in the test that runs without optional entry points.
  if (with_optional) {
    table.rb_utf8_str_new.Bind(reinterpret_cast<void*>(&Utf8StrNew));
    table.rb_gc_register_mark_object.Bind(reinterpret_cast<void*>(&RegisterMarkObject));
    table.rb_string_value_ptr.Bind(reinterpret_cast<void*>(&StringValuePtr));
    table.rb_obj_freeze.Bind(reinterpret_cast<void*>(&ObjFreeze));
    table.rb_str_new_static.Bind(reinterpret_cast<void*>(&StrNewStatic));
    table.rb_utf8_str_new_static.Bind(reinterpret_cast<void*>(&Utf8StrNewStatic));
  }
  return table;
}

class Registration : public ::testing::Test {
 protected:
  void SetUp() override { runtime = &fake_; }
  void TearDown() override { runtime = nullptr; }
  // at() throws on an unknown value or name, so a missing global fails the test instead of reading
  // past the containers.
  const FakeObject& Object(RubyValue value) const { return fake_.objects.at(value); }
  const FakeObject& Global(const std::string& name) const { return Object(fake_.globals.at(name)); }
  FakeRuntime fake_;
  FakePlatform platform_;
};

TEST_F(Registration, SixGlobalsWithSharedArraysAndPinning) {
  // The returned span views the lasting bytes behind the blob string. It is empty when no lasting
  // memory was used.
  const std::span<const unsigned char> lasting = RegisterPayload(platform_, FakeTable(true), kEmbeddedPayload);
  // Comparing with an empty vector prints every recorded fault on failure.
  EXPECT_EQ(fake_.faults, std::vector<std::string>{});
  // The globals' objects are pinned, and through them everything else is held.
  std::set<RubyValue> globals;
  for (const auto& [name, value] : fake_.globals) globals.insert(value);
  // This counts distinct objects, so two globals that shared one object would show fewer than six.
  EXPECT_EQ(globals.size(), 6u);
  // Equality also proves that nothing except the six globals' objects was pinned.
  EXPECT_EQ(fake_.pinned, globals);
  EXPECT_TRUE(fake_.AllReachable());

  const FakeObject& scripts = Global("$SKELV_EMBEDDED_RB");
  const FakeObject& names = Global("$SKELV_EMBEDDED_RB_NAMES");
  EXPECT_EQ(scripts.map.size(), 17u);  // 3 application names, 4 keys for each of 4 library files, 2 shared
  for (const auto& [key, entry] : scripts.map) {
    SCOPED_TRACE(key);
    // Each entry array holds a path, an integer offset and an integer size; items[1] and items[2]
    // are used as the offset and length into the blob.
    ASSERT_EQ(Object(entry).items.size(), 3u);
    const FakeObject& path = Object(Object(entry).items[0]);
    EXPECT_TRUE(path.utf8);
    EXPECT_TRUE(path.over_lasting_bytes);
    EXPECT_EQ(Object(Object(entry).items[1]).kind, FakeObject::kInteger);
    // Every key of a script maps to the one entry array and the one names array.
    const FakeObject& script_names = Object(names.map.at(key));
    for (RubyValue name : script_names.items) {
      EXPECT_TRUE(Object(name).utf8);
      EXPECT_TRUE(Object(name).over_lasting_bytes);
      if (Object(name).bytes == "fakegem" || Object(name).bytes == "fakegem.rb") continue;  // shared, later wins
      // Each name of a script, apart from the shared fakegem keys, must map to the very same entry
      // array object, not an equal copy.
      EXPECT_EQ(scripts.map.at(Object(name).bytes), entry);
      EXPECT_EQ(names.map.at(Object(name).bytes), names.map.at(key));
    }
  }
  const FakeObject& english_names = Object(names.map.at("english"));
  ASSERT_EQ(english_names.items.size(), 4u);
  // The script's own name comes first, with its aliases after it.
  EXPECT_EQ(Object(english_names.items[0]).bytes, "english.rb");
  // Frozen keys are kept as they are: a script's keys are its names array's strings.
  for (RubyValue name : english_names.items) {
    // The kept key object is the name string itself in both hashes, so no separate key strings
    // were made for these.
    EXPECT_EQ(scripts.keys.at(Object(name).bytes), name);
    EXPECT_EQ(names.keys.at(Object(name).bytes), name);
  }
  // The lower-case key leads to the path with its original case.
  EXPECT_EQ(Object(Object(scripts.map.at("src/beta.rb")).items[0]).bytes, "src/Beta.rb");

  const FakeObject& blob = Global("$SKELV_EMBEDDED_RB_BLOB");
  EXPECT_FALSE(blob.utf8);
  // The blob string holds the decoded size of the blob frame, not its compressed size.
  EXPECT_EQ(blob.bytes.size(), kEmbeddedPayload.blob.size);
  // The blob's string is made over lasting memory, whose bytes the step hands back,
  // ended by a zero byte.
  EXPECT_TRUE(blob.over_lasting_bytes);
  ASSERT_EQ(platform_.lasting.size(), 1u);
  // The span starts at the single lasting buffer; the buffer is one byte longer, and that byte is
  // the ending zero the static string constructor may read.
  EXPECT_EQ(lasting.data(), platform_.lasting.front().data());
  EXPECT_EQ(std::string(lasting.begin(), lasting.end()), blob.bytes);
  EXPECT_EQ(platform_.lasting.front().size(), lasting.size() + 1);
  EXPECT_EQ(platform_.lasting.front().back(), 0);
  // The later of the two fakegem versions wins the keys they share.
  const FakeObject& fakegem = Object(scripts.map.at("fakegem"));
  EXPECT_EQ(scripts.map.at("fakegem.rb"), scripts.map.at("fakegem"));
  // The blob slice named by fakegem's offset and size contains "2.0", which shows the later
  // version's entry won.
  EXPECT_NE(blob.bytes.substr(static_cast<size_t>(Object(fakegem.items[1]).number),
                              static_cast<size_t>(Object(fakegem.items[2]).number))
                .find("2.0"),
            std::string::npos);

  const FakeObject& range = Global("$SKELV_EMBEDDED_FILELIST_RANGE");
  ASSERT_EQ(range.items.size(), 2u);
  // Reading from the list offset to the blob's end yields exactly the list, so the list lies last
  // in the blob.
  EXPECT_EQ(blob.bytes.substr(static_cast<size_t>(Object(range.items[0]).number)),
            "# load order\nsrc/alpha.rb\nsrc/Beta.rb:linux\n");

  const FakeObject& extensions = Global("$SKELV_EMBEDDED_SO");
  // There is one hash entry per extension in the payload table.
  EXPECT_EQ(extensions.map.size(), kEmbeddedPayload.extensions.size());
  EXPECT_EQ(Object(extensions.map.at("big5")).bytes, "bin/linux-x64/enc/big5.so");
  EXPECT_EQ(Object(extensions.map.at("fakegem.so")).bytes, "bin/linux-x64/fakegem/fakegem.so");

  const FakeObject& resources = Global("$SKELV_EMBEDDED_RESOURCES");
  const FakeObject& catalogue = Object(resources.map.at("locale/de-DE/LC_MESSAGES/skelv.mo"));
  EXPECT_FALSE(catalogue.utf8);
  // The explicit length keeps the embedded zero bytes, which a constructor from a plain literal
  // would stop at.
  EXPECT_EQ(catalogue.bytes, std::string("\xde\x12\x04\x95\0\0\0\0\xff\xfe", 10));
}

TEST_F(Registration, OptionalEntryPointsMayBeAbsent) {
  // These checks are turned off because the pinning and freezing entry points are not bound here.
  fake_.pinning = false;
  fake_.freezing = false;
  // The result is empty because, without the optional entry points, no lasting memory was used for
  // the blob.
  EXPECT_TRUE(RegisterPayload(platform_, FakeTable(false), kEmbeddedPayload).empty());
  EXPECT_TRUE(platform_.lasting.empty());
  EXPECT_EQ(fake_.faults, std::vector<std::string>{});
  EXPECT_TRUE(fake_.pinned.empty());
  EXPECT_TRUE(fake_.AllReachable());
  // Decoded through a buffer instead of into the string: the same bytes.
  const FakeObject& range = Global("$SKELV_EMBEDDED_FILELIST_RANGE");
  EXPECT_EQ(Global("$SKELV_EMBEDDED_RB_BLOB").bytes.substr(static_cast<size_t>(Object(range.items[0]).number)),
            "# load order\nsrc/alpha.rb\nsrc/Beta.rb:linux\n");
  // Without rb_utf8_str_new every key, name and path is a binary string.
  for (const char* hash : {"$SKELV_EMBEDDED_RB", "$SKELV_EMBEDDED_RB_NAMES", "$SKELV_EMBEDDED_SO"}) {
    // This asserts that the hashes exist and have keys, so the string check below covers their
    // keys and is not vacuous.
    ASSERT_FALSE(Global(hash).map.empty());
  }
  // Slot 0 and the integers are skipped by the kind test.
  for (const FakeObject& made : fake_.objects) {
    if (made.kind == FakeObject::kString) {
      EXPECT_FALSE(made.utf8) << made.bytes;
    }
  }
  EXPECT_EQ(Global("$SKELV_EMBEDDED_RB").map.size(), 17u);
}

TEST_F(Registration, WithoutLastingMemoryTheBlobIsAnOrdinaryString) {
  // The platform refuses lasting memory, so the blob must fall back to an ordinary string while
  // the optional entry points stay bound.
  platform_.refuse_lasting = true;
  EXPECT_TRUE(RegisterPayload(platform_, FakeTable(true), kEmbeddedPayload).empty());
  const FakeObject& blob = Global("$SKELV_EMBEDDED_RB_BLOB");
  EXPECT_FALSE(blob.over_lasting_bytes);
  const FakeObject& range = Global("$SKELV_EMBEDDED_FILELIST_RANGE");
  EXPECT_EQ(blob.bytes.substr(static_cast<size_t>(Object(range.items[0]).number)),
            "# load order\nsrc/alpha.rb\nsrc/Beta.rb:linux\n");
}

TEST_F(Registration, WithoutListTheRangeStaysUnset) {
  // The same payload with the manifest's list size set to 0 (its last 8 bytes).
  std::vector<unsigned char> bytes(kEmbeddedPayload.bytes, kEmbeddedPayload.bytes + kEmbeddedPayload.length);
  // The end of the manifest is taken as the end of its trailer, so the last 8 bytes are the list
  // size.
  const std::uint64_t trailer_end = kEmbeddedPayload.manifest_position + kEmbeddedPayload.manifest_size;
  std::fill(bytes.begin() + static_cast<long>(trailer_end) - 8, bytes.begin() + static_cast<long>(trailer_end), 0);
  EmbeddedPayload payload = kEmbeddedPayload;
  payload.bytes = bytes.data();
  // The returned span is not needed; only the globals are checked.
  RegisterPayload(platform_, FakeTable(true), payload);
  EXPECT_FALSE(fake_.globals.contains("$SKELV_EMBEDDED_FILELIST_RANGE"));
  EXPECT_EQ(Global("$SKELV_EMBEDDED_RB").map.size(), 17u);
}

TEST_F(Registration, DamagedPayloadFailsTheStep) {
  std::vector<unsigned char> bytes(kEmbeddedPayload.bytes, kEmbeddedPayload.bytes + kEmbeddedPayload.length);
  struct DamageCase {
    const char* what;
    void (*damage)(EmbeddedPayload&, std::vector<unsigned char>&);
    std::string error;
  };
  // The three cases work as follows. Cutting 9 bytes leaves only 7 of the list offset's 8 bytes.
  // Shrinking the blob size by one leaves no room for the decoded frame. Flipping the first byte
  // of the first resource frame breaks that frame's start.
  const DamageCase cases[] = {
      {"manifest cut short", [](EmbeddedPayload& p, auto&) { p.manifest_size -= 9; },
       "embedded Ruby manifest integer is truncated"},
      {"blob size one too small", [](EmbeddedPayload& p, auto&) { p.blob.size -= 1; },
       "ZSTD decompression failed: Destination buffer is too small"},
      {"resource frame damaged",
       [](EmbeddedPayload& p, std::vector<unsigned char>& b) { b[p.resources[0].frame.position] ^= 0xFF; },
       "ZSTD decompression failed: Unknown frame descriptor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages its own fresh copy, so damage never carries over to the next case.
    std::vector<unsigned char> copy = bytes;
    EmbeddedPayload payload = kEmbeddedPayload;
    payload.bytes = copy.data();
    c.damage(payload, copy);
    try {
      RegisterPayload(platform_, FakeTable(true), payload);
      // This runs only if no LauncherFailure was thrown.
      ADD_FAILURE() << "registration went through";
    } catch (const LauncherFailure& failure) {
      EXPECT_EQ(failure.Text(), c.error);
    }
  }
}

TEST(RegistrationBinding, MissingRequiredEntryPointIsNamed) {
  FakePlatform platform;  // finds no symbol at all
  try {
    BindRegistrationEntryTable(platform, nullptr);
    ADD_FAILURE() << "bound without entry points";
  } catch (const LauncherFailure& failure) {
    // Nothing resolves, and the failure names rb_hash_new as the missing export.
    EXPECT_EQ(failure.Text(), "Ruby export not found: rb_hash_new");
  }
}

}  // namespace
}  // namespace quorvane::launcher::testing
