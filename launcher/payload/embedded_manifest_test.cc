/*
 * Tests the manifest reader against bytes built by hand. ManifestBytes appends NUL-ended texts,
 * raw unterminated pieces and little-endian u64s. Parse runs the reader, keeps owned copies of
 * each entry handed over, and records the failure text, which stays empty on success. Each
 * malformed case fixes the exact error and how many entries arrived before it. A golden manifest
 * must equal the writer's output byte for byte, must read back to the same values, and must fail
 * at every cut.
 */
#include "payload/embedded_manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "payload/generator/manifest_writer.h"
#include "src/launcher_failure.h"

namespace quorvane::launcher::testing {
namespace {

// Builds manifest bytes piece by piece, including malformed ones.
class ManifestBytes {
 public:
  ManifestBytes& Text(std::string_view value) {
    bytes_.append(value);
    bytes_.push_back('\0');
    return *this;
  }
  ManifestBytes& Raw(std::string_view value) {
    bytes_.append(value);
    return *this;
  }
  ManifestBytes& U64(std::uint64_t value) {
    // The low byte comes first. For example, 0x102 is written as 02 01 00 00 00 00 00 00.
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return *this;
  }
  ManifestBytes& Magic() { return Text("SkelvRubyBlobManifest:v1"); }
  // The name is used as the path too, with offset 0, size 1 and an alias count of 0.
  ManifestBytes& Entry(std::string_view name) { return Text("rb").Text(name).Text(name).U64(0).U64(1).U64(0); }
  ManifestBytes& Trailer(std::uint64_t offset, std::uint64_t size) { return Text("filelist").U64(offset).U64(size); }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

struct ParsedEntry {
  std::string name, path;
  std::uint64_t offset, size;
  std::vector<std::string> aliases;
  bool operator==(const ParsedEntry&) const = default;
};

struct Parsed {
  std::vector<ParsedEntry> entries;
  std::optional<FilelistRange> list;
  std::string error;
};

Parsed Parse(const std::string& bytes) {
  Parsed parsed;
  try {
    parsed.list = ParseEmbeddedManifest(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                        [&](const ManifestEntry& entry) {
                                          parsed.entries.push_back({std::string(entry.name), std::string(entry.path),
                                                                    entry.offset, entry.size,
                                                                    {entry.aliases.begin(), entry.aliases.end()}});
                                        });
  } catch (const LauncherFailure& failure) {
    parsed.error = failure.Text();
  }
  return parsed;
}

constexpr const char* kTruncated = "embedded Ruby manifest is truncated";
constexpr const char* kUnterminated = "embedded Ruby manifest string is unterminated";
constexpr const char* kInteger = "embedded Ruby manifest integer is truncated";

struct MalformedCase {
  const char* what;
  ManifestBytes bytes;
  std::string error;
  // The entries handed to the callback before the failure show that each entry is delivered as
  // soon as it has been read.
  std::size_t entries_before_error = 0;
};

TEST(EmbeddedManifest, MalformedManifestsFailWithTheirText) {
  // In "count larger than the entries", the trailer's "filelist" is read where a kind belongs
  // after the first entry, so the huge count fails on content and never on allocation.
  const MalformedCase cases[] = {
      {"empty", ManifestBytes(), kTruncated},
      {"magic without NUL", ManifestBytes().Raw("SkelvRubyBlobManifest:v1"), kUnterminated},
      {"magic differs in its last character", ManifestBytes().Text("SkelvRubyBlobManifest:v2"),
       "embedded Ruby manifest has invalid magic"},
      {"count short", ManifestBytes().Magic().Raw("\1\0\0\0\0\0\0"), kInteger},
      {"ends after the count", ManifestBytes().Magic().U64(1), kTruncated},
      {"kind so", ManifestBytes().Magic().U64(1).Text("so"), "embedded Ruby manifest expected rb entry"},
      {"kind without NUL", ManifestBytes().Magic().U64(1).Raw("rb"), kUnterminated},
      {"ends before the name", ManifestBytes().Magic().U64(1).Text("rb"), kTruncated},
      {"name without NUL", ManifestBytes().Magic().U64(1).Text("rb").Raw("a.rb"), kUnterminated},
      {"ends before the path", ManifestBytes().Magic().U64(1).Text("rb").Text("a.rb"), kTruncated},
      {"offset short", ManifestBytes().Magic().U64(1).Text("rb").Text("a.rb").Text("a.rb").Raw("\0\0\0"), kInteger},
      {"alias count missing", ManifestBytes().Magic().U64(1).Text("rb").Text("a.rb").Text("a.rb").U64(0).U64(1),
       kInteger},
      {"ends before an alias",
       ManifestBytes().Magic().U64(1).Text("rb").Text("a.rb").Text("a.rb").U64(0).U64(1).U64(2).Text("a"), kTruncated},
      {"alias without NUL",
       ManifestBytes().Magic().U64(1).Text("rb").Text("a.rb").Text("a.rb").U64(0).U64(1).U64(1).Raw("a"),
       kUnterminated},
      {"second entry cut", ManifestBytes().Magic().U64(2).Entry("a.rb").Text("rb"), kTruncated, 1},
      {"count larger than the entries", ManifestBytes().Magic().U64(~std::uint64_t{0}).Entry("a.rb").Trailer(1, 0),
       "embedded Ruby manifest expected rb entry", 1},
      {"ends before the trailer", ManifestBytes().Magic().U64(0), kTruncated},
      {"trailer without NUL", ManifestBytes().Magic().U64(0).Raw("filelist"), kUnterminated},
      {"other trailer tag", ManifestBytes().Magic().U64(0).Text("filelists").U64(0).U64(0),
       "embedded Ruby manifest expected filelist entry"},
      {"list size missing", ManifestBytes().Magic().U64(0).Text("filelist").U64(0), kInteger},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Parsed parsed = Parse(c.bytes.Bytes());
    EXPECT_EQ(parsed.error, c.error);
    // This is 0 for most cases, since they fail before any entry is complete.
    EXPECT_EQ(parsed.entries.size(), c.entries_before_error);
  }
}

TEST(EmbeddedManifest, TrailerDecidesTheLoadOrderList) {
  // A list size of 0 gives no range even though the trailer is present.
  Parsed parsed = Parse(ManifestBytes().Magic().U64(0).Trailer(0, 0).Bytes());
  EXPECT_EQ(parsed.error, "");
  EXPECT_TRUE(parsed.entries.empty());
  EXPECT_FALSE(parsed.list.has_value());

  // Bytes after the trailer are not read.
  parsed = Parse(ManifestBytes().Magic().U64(1).Entry("a.rb").Trailer(1, 7).Raw("junk").Bytes());
  EXPECT_EQ(parsed.error, "");
  ASSERT_EQ(parsed.entries.size(), 1u);
  EXPECT_EQ(parsed.list, (FilelistRange{1, 7}));
}

// One entry with one alias, written out by hand: name "english.rb", path
// "English.rb", offset 0x0102, size 16, alias "english"; list at 0x112, 3 bytes.
const char kGoldenManifest[] =
    "SkelvRubyBlobManifest:v1\0"
    "\x01\0\0\0\0\0\0\0"
    "rb\0"
    "english.rb\0"
    "English.rb\0"
    "\x02\x01\0\0\0\0\0\0"
    "\x10\0\0\0\0\0\0\0"
    "\x01\0\0\0\0\0\0\0"
    "english\0"
    "filelist\0"
    "\x12\x01\0\0\0\0\0\0"
    "\x03\0\0\0\0\0\0\0";

TEST(EmbeddedManifest, GoldenOneEntryManifest) {
  // Subtracting 1 drops the literal's own ending NUL. The explicit length keeps the embedded zero
  // bytes.
  const std::string golden(kGoldenManifest, sizeof kGoldenManifest - 1);
  const ManifestRecord record{"english.rb", "English.rb", 0x102, 16, {"english"}};
  // This checks that the writer produces exactly the hand-written bytes for this record and range.
  EXPECT_EQ(WriteEmbeddedManifest({&record, 1}, {0x112, 3}), golden);

  const Parsed parsed = Parse(golden);
  EXPECT_EQ(parsed.error, "");
  ASSERT_EQ(parsed.entries.size(), 1u);
  EXPECT_EQ(parsed.entries[0], (ParsedEntry{"english.rb", "English.rb", 0x102, 16, {"english"}}));
  EXPECT_EQ(parsed.list, (FilelistRange{0x112, 3}));

  // Every cut of the golden bytes is refused, never read past.
  for (std::size_t length = 0; length < golden.size(); ++length) {
    SCOPED_TRACE(length);
    // Every cut must fail with some error. A cut of length 0 fails as truncated, and cuts inside a
    // text fail as unterminated.
    EXPECT_NE(Parse(golden.substr(0, length)).error, "");
  }
}

}  // namespace
}  // namespace quorvane::launcher::testing
