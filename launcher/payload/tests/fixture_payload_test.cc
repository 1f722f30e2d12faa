// The fixture payload as the real generator built and the build linked it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "payload/embedded_payload.h"
#include "payload/tests/linked_payload_check.h"
#include "payload/zstd_library.h"

namespace quorvane::launcher::testing {
namespace {

namespace fs = std::filesystem;

// Runs the shared linked-payload check over the fixture payload linked into this test executable.
TEST(FixturePayload, EveryFrameDecodesToItsRecordedSize) { CheckLinkedPayload(kEmbeddedPayload); }

TEST(FixturePayload, TablesHoldTheFixtureTrees) {
  const EmbeddedPayload& payload = kEmbeddedPayload;
  std::vector<std::string> keys;
  // Keys are collected in table order, so the expected list checks the ordering as well as the
  // contents; each name appears both bare and with ".so".
  for (const auto& row : payload.extensions) keys.emplace_back(row.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"big5", "big5.so", "enc/big5", "enc/big5.so", "enc/trans/big5",
                                            "enc/trans/big5.so", "fakegem", "fakegem.so", "fakegem/fakegem",
                                            "fakegem/fakegem.so", "zlib", "zlib.so"}));

  std::vector<std::string> names;
  for (const auto& resource : payload.resources) {
    names.emplace_back(resource.name);
    // Expected bytes come from the fixture tree under QUORVANE_PAYLOAD_FIXTURES/res; if the file
    // cannot be opened the expected text is empty, and only an empty item would still match.
    std::ifstream in(fs::path(QUORVANE_PAYLOAD_FIXTURES) / "res" / resource.name, std::ios::binary);
    const std::string expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Each item is its own frame, located by its position in payload.bytes and decoded through the
    // process's shared zstd table.
    const auto bytes = DecompressZstd(payload.bytes + resource.frame.position, resource.frame.compressed_size,
                                      resource.frame.size);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected) << resource.name;
  }
  // The expected order ignores letter case ("a.txt" before "B.txt", "changelog" before
  // "LC_MESSAGES"), unlike plain byte order.
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "B.txt", "Langs.json", "locale/de-DE/changelog/1_0.md",
                                             "locale/de-DE/LC_MESSAGES/skelv.mo", "ssl/cert.pem"}));
}

}  // namespace
}  // namespace quorvane::launcher::testing
