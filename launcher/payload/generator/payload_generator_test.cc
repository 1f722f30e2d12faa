/*
 * Tests the payload generator against a fixture tree and against temporary folders. The
 * source-collection tests check script order, names and aliases, the keys for native extensions
 * and the order of resources. The builder tests decode the built payload and read the manifest
 * back with the launcher's reader, then check that the self-check rejects deliberately damaged
 * copies. The last test checks that WriteFileIfChanged leaves an unchanged file's time untouched.
 */
#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "payload/embedded_manifest.h"
#include "payload/generator/payload_builder.h"
#include "payload/generator/payload_emitter.h"
#include "payload/generator/payload_sources.h"
#include "temporary_folder.h"

namespace quorvane::launcher::testing {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::TemporaryFolder;

// The fixture tree's root comes from the QUORVANE_PAYLOAD_FIXTURES macro.
const fs::path kFixtures = QUORVANE_PAYLOAD_FIXTURES;

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // No error check: a file that cannot be opened reads as an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& file, std::string_view contents) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << contents;
}

std::string Lower(std::string text) { return AsciiLower(text); }

// Collects sources the way the generator's Generate does, with three library folders. Both fakegem
// versions contribute a "fakegem.rb".
PayloadSources FixtureSources() {
  PayloadSources sources;
  sources.scripts = CollectApplicationScripts(kFixtures / "app");
  for (const char* library : {"lib/ruby", "lib/gems/fakegem-1.0/lib", "lib/gems/fakegem-2.0/lib"}) {
    for (auto& script : CollectLibraryScripts(kFixtures / library)) sources.scripts.push_back(std::move(script));
  }
  sources.filelist = FindFilelist(kFixtures / "app");
  sources.extensions = CollectExtensions(kFixtures / "ext", "bin/linux-x64");
  sources.resources = CollectResources(kFixtures / "res");
  return sources;
}

std::string LibraryFolder(const char* library) {
  // Uses the same absolute, normalized, lower-cased form that CollectLibraryScripts uses to build
  // its aliases.
  return Lower(fs::absolute(kFixtures / library).lexically_normal().generic_string());
}

TEST(PayloadSources, ScriptsInBlobOrderWithTheirKeys) {
  struct Expected {
    std::string path, name;
    std::vector<std::string> aliases;
  };
  const std::string ruby = LibraryFolder("lib/ruby");
  const std::string gem1 = LibraryFolder("lib/gems/fakegem-1.0/lib");
  const std::string gem2 = LibraryFolder("lib/gems/fakegem-2.0/lib");
  // The application scripts come first (skelv.rb, then src in byte order), followed by each
  // library in the order given. Aliases are listed in the byte order in which
  // CollectLibraryScripts sorts them.
  const std::vector<Expected> expected = {
      {"skelv.rb", "skelv.rb", {}},
      {"src/Beta.rb", "src/beta.rb", {}},  // byte order puts capitals first
      {"src/alpha.rb", "src/alpha.rb", {}},
      {"English.rb", "english.rb", {ruby + "/english", ruby + "/english.rb", "english"}},
      {"fixture/helper.rb", "fixture/helper.rb", {ruby + "/fixture/helper", ruby + "/fixture/helper.rb", "fixture/helper"}},
      {"fakegem.rb", "fakegem.rb", {gem1 + "/fakegem", gem1 + "/fakegem.rb", "fakegem"}},
      {"fakegem.rb", "fakegem.rb", {gem2 + "/fakegem", gem2 + "/fakegem.rb", "fakegem"}},
  };
  const PayloadSources sources = FixtureSources();
  ASSERT_EQ(sources.scripts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(sources.scripts[i].path, expected[i].path);
    EXPECT_EQ(sources.scripts[i].name, expected[i].name);
    EXPECT_EQ(sources.scripts[i].aliases, expected[i].aliases);
  }
}

TEST(PayloadSources, ApplicationPathsThatCollideInLowerCaseAreRefused) {
  TemporaryFolder app;
  // Both paths lower-case to "src/ui/menu.rb".
  WriteFile(app.path() / "src/ui/Menu.rb", "");
  WriteFile(app.path() / "src/ui/menu.rb", "");
  EXPECT_THROW(CollectApplicationScripts(app.path()), std::runtime_error);
}

TEST(PayloadSources, ExtensionBaseNamesGoToTheFirstFileUnlessAFullKey) {
  // The fixture tree: enc/big5 claims "big5" before enc/trans/big5.
  const std::vector<ExtensionRow> fixture_rows = {
      {"big5", "bin/linux-x64/enc/big5.so"},
      {"big5.so", "bin/linux-x64/enc/big5.so"},
      {"enc/big5", "bin/linux-x64/enc/big5.so"},
      {"enc/big5.so", "bin/linux-x64/enc/big5.so"},
      {"enc/trans/big5", "bin/linux-x64/enc/trans/big5.so"},
      {"enc/trans/big5.so", "bin/linux-x64/enc/trans/big5.so"},
      {"fakegem", "bin/linux-x64/fakegem/fakegem.so"},
      {"fakegem.so", "bin/linux-x64/fakegem/fakegem.so"},
      {"fakegem/fakegem", "bin/linux-x64/fakegem/fakegem.so"},
      {"fakegem/fakegem.so", "bin/linux-x64/fakegem/fakegem.so"},
      {"zlib", "bin/linux-x64/zlib.so"},
      {"zlib.so", "bin/linux-x64/zlib.so"},
  };
  EXPECT_EQ(CollectExtensions(kFixtures / "ext", "bin/linux-x64"), fixture_rows);

  // A top-level file keeps its key even when a nested file comes first in byte order.
  TemporaryFolder tree;
  WriteFile(tree.path() / "a/zlib.so", "");
  WriteFile(tree.path() / "zlib.so", "");
  const std::vector<ExtensionRow> rows = {
      {"a/zlib", "bin/x/a/zlib.so"}, {"a/zlib.so", "bin/x/a/zlib.so"},
      {"zlib", "bin/x/zlib.so"},     {"zlib.so", "bin/x/zlib.so"},
  };
  EXPECT_EQ(CollectExtensions(tree.path(), "bin/x"), rows);
}

TEST(PayloadSources, ResourcesInOrderOfTheLowerCasedName) {
  std::vector<std::string> names;
  for (const auto& resource : CollectResources(kFixtures / "res")) names.push_back(resource.name);
  // In byte order "LC_MESSAGES" would come before "changelog". Lower-cased, "changelog" comes
  // first because 'c' sorts before 'l'.
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "B.txt", "Langs.json", "locale/de-DE/changelog/1_0.md",
                                             "locale/de-DE/LC_MESSAGES/skelv.mo", "ssl/cert.pem"}));
}

std::string Decompress(const std::string& payload, const FrameRecord& frame) {
  // One byte more than recorded, so a frame that decodes longer still fits and the size mismatch
  // shows up in the caller's comparison.
  std::string bytes(frame.size + 1, '\0');
  const size_t result =
      ZSTD_decompress(bytes.data(), bytes.size(), payload.data() + frame.position, frame.compressed_size);
  EXPECT_FALSE(ZSTD_isError(result));
  bytes.resize(ZSTD_isError(result) ? 0 : result);
  return bytes;
}

TEST(PayloadBuilder, RoundTripThroughTheLaunchersReader) {
  const PayloadSources sources = FixtureSources();
  const BuiltPayload payload = BuildPayload(sources, 3);
  // The blob frame is always the first item.
  EXPECT_EQ(payload.blob.position, 0u);
  const std::string blob = Decompress(payload.bytes, payload.blob);
  ASSERT_EQ(blob.size(), payload.blob.size);

  std::vector<ManifestEntry> entries;
  std::vector<std::string> aliases;
  std::size_t index = 0;
  std::uint64_t covered = 0;
  const auto list = ParseEmbeddedManifest(
      reinterpret_cast<const unsigned char*>(payload.bytes.data() + payload.manifest_position), payload.manifest_size,
      [&](const ManifestEntry& entry) {
        // An ASSERT inside the lambda returns only from the lambda, so parsing continues and the
        // index check after it reports the count.
        ASSERT_LT(index, sources.scripts.size());
        const ScriptSource& script = sources.scripts[index++];
        SCOPED_TRACE(script.path);
        EXPECT_EQ(entry.path, script.path);
        EXPECT_EQ(entry.offset, covered);  // no gaps
        // Each entry's slice of the blob must equal its source file byte for byte.
        EXPECT_EQ(blob.substr(entry.offset, entry.size), ReadFile(script.file));
        EXPECT_EQ(std::vector<std::string>(entry.aliases.begin(), entry.aliases.end()), script.aliases);
        covered = entry.offset + entry.size;
      });
  EXPECT_EQ(index, sources.scripts.size());
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->offset, covered);
  EXPECT_EQ(list->offset + list->size, blob.size());  // the list is the last item
  EXPECT_EQ(blob.substr(list->offset), ReadFile(kFixtures / "app/filelist"));

  // The manifest follows the blob frame directly, with no alignment padding.
  EXPECT_EQ(payload.manifest_position, payload.blob.compressed_size);
  ASSERT_EQ(payload.resources.size(), sources.resources.size());
  std::uint64_t end = payload.manifest_position + payload.manifest_size;
  for (std::size_t i = 0; i < payload.resources.size(); ++i) {
    const FrameRecord& frame = payload.resources[i].frame;
    SCOPED_TRACE(payload.resources[i].name);
    EXPECT_EQ(frame.position % 8, 0u);
    // Each frame starts at the first multiple of 8 at or after the previous end, so any padding is
    // shorter than 8 bytes.
    EXPECT_GE(frame.position, end);
    EXPECT_LT(frame.position, end + 8);
    EXPECT_EQ(Decompress(payload.bytes, frame), ReadFile(sources.resources[i].file));
    end = frame.position + frame.compressed_size;
  }
  // The last resource frame ends the payload, with no trailing bytes.
  EXPECT_EQ(end, payload.bytes.size());
}

// With no skelv.rb and no filelist, only src/main.rb is embedded and the reader reports no list.
TEST(PayloadBuilder, TreeWithoutRootScriptOrListIsAccepted) {
  TemporaryFolder app;
  WriteFile(app.path() / "src/main.rb", "puts 1\n");
  PayloadSources sources;
  sources.scripts = CollectApplicationScripts(app.path());
  sources.filelist = FindFilelist(app.path());
  const BuiltPayload payload = BuildPayload(sources, 3);
  std::vector<std::string> paths;
  const auto list = ParseEmbeddedManifest(
      reinterpret_cast<const unsigned char*>(payload.bytes.data() + payload.manifest_position), payload.manifest_size,
      [&](const ManifestEntry& entry) { paths.emplace_back(entry.path); });
  EXPECT_EQ(paths, std::vector<std::string>{"src/main.rb"});
  EXPECT_FALSE(list.has_value());
}

TEST(PayloadBuilder, SelfCheckRefusesDamage) {
  const BuiltPayload good = BuildPayload(FixtureSources(), 3);
  struct DamageCase {
    const char* what;
    void (*damage)(BuiltPayload&);
  };
  const DamageCase cases[] = {
      {"blob frame byte", [](BuiltPayload& p) { p.bytes[p.blob.compressed_size / 2] ^= 0x5A; }},
      {"entry past the blob",
       [](BuiltPayload& p) {
         // The integers are fixed-width, so the rewritten manifest keeps its size. Its read-back
         // matches p.manifest and only the blob-range check fails.
         p.manifest.back().size += p.blob.size;
         p.bytes.replace(p.manifest_position, p.manifest_size, WriteEmbeddedManifest(p.manifest, p.filelist));
       }},
      {"manifest byte", [](BuiltPayload& p) { p.bytes[p.manifest_position] = 'X'; }},
      {"resource size", [](BuiltPayload& p) { p.resources[0].frame.size += 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages a fresh copy, so no case sees another's damage.
    BuiltPayload damaged = good;
    c.damage(damaged);
    EXPECT_THROW(CheckPayload(damaged), std::runtime_error);
  }
}

TEST(PayloadEmitter, WritesOnlyChangedContents) {
  TemporaryFolder folder;
  const fs::path file = folder.path() / "payload_tables.cc";
  EXPECT_TRUE(WriteFileIfChanged(file, "one"));
  const auto written = fs::last_write_time(file);
  // The file's time is moved back an hour so that any rewrite would show up as a changed time.
  fs::last_write_time(file, written - std::chrono::hours(1));
  EXPECT_FALSE(WriteFileIfChanged(file, "one"));
  EXPECT_EQ(fs::last_write_time(file), written - std::chrono::hours(1));
  EXPECT_TRUE(WriteFileIfChanged(file, "two"));
  EXPECT_EQ(ReadFile(file), "two");
}

}  // namespace
}  // namespace quorvane::launcher::testing
