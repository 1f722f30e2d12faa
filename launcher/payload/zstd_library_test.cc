/*
 * Tests the decoder and the loader, making frames with the zstd library linked into the test at
 * level 3 and comparing failures by their LauncherFailure text. The cases cover recorded sizes one
 * byte off in either direction, an empty item, input that is not a frame at all, and library loads
 * that fail or succeed.
 */
#include "payload/zstd_library.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "src/launcher_failure.h"

namespace quorvane::launcher::testing {
namespace {

std::vector<unsigned char> Compress(const std::string& text) {
  // Sized for the worst case first, then trimmed to the bytes ZSTD_compress reports it wrote.
  std::vector<unsigned char> frame(ZSTD_compressBound(text.size()));
  frame.resize(ZSTD_compress(frame.data(), frame.size(), text.data(), text.size(), 3));
  return frame;
}

// Returns an empty string when the call throws nothing, so an empty expected text means the call
// succeeded.
std::string FailureText(auto&& call) {
  try {
    call();
  } catch (const LauncherFailure& failure) {
    return failure.Text();
  }
  return "";
}

TEST(DecompressZstd, CapacityIsExactlyTheRecordedSize) {
  const std::string text = "puts 'hello from the payload'\n";
  const auto frame = Compress(text);
  struct SizeCase {
    long delta;
    std::string error;
  };
  // The text is 30 bytes long: a recorded size of 29 is too small for zstd itself, 30 decodes, and
  // 31 leaves one byte unfilled, which trips the launcher's own exact-size check.
  const SizeCase cases[] = {
      {-1, "ZSTD decompression failed: Destination buffer is too small"},
      {0, ""},
      {+1, "ZSTD decompression failed: wrong decompressed size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delta);
    std::vector<unsigned char> bytes;
    EXPECT_EQ(FailureText([&] { bytes = DecompressZstd(frame.data(), frame.size(), text.size() + c.delta); }),
              c.error);
    if (c.error.empty()) {
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
    }
  }
}

TEST(DecompressZstd, EmptyItemAndDamagedFrame) {
  const auto empty = Compress("");
  // A recorded size of 0 takes the one-spare-byte path and still returns an empty vector.
  EXPECT_TRUE(DecompressZstd(empty.data(), empty.size(), 0).empty());

  const std::string not_a_frame = "this is no zstd frame at all";
  EXPECT_EQ(FailureText([&] {
              // The recorded size does not matter here, because zstd rejects the frame header
              // before any output is written.
              DecompressZstd(reinterpret_cast<const unsigned char*>(not_a_frame.data()), not_a_frame.size(), 4);
            }),
            "ZSTD decompression failed: Unknown frame descriptor");
}

TEST(LoadZstd, FailuresNameTheLibraryOrTheEntryPoint) {
  Platform& platform = SystemPlatform();
  EXPECT_EQ(FailureText([&] { LoadZstd(platform, "libzstd-absent.so.1"); }),
            "Cannot load libzstd-absent.so.1 for embedded Ruby payloads");
  // libm loads but exports none of the entry points, so the failure names the first one bound.
  EXPECT_EQ(FailureText([&] { LoadZstd(platform, "libm.so.6"); }), "ZSTD export not found: ZSTD_decompress");
  // The name the launcher really uses loads and binds without any failure.
  EXPECT_EQ(FailureText([&] { LoadZstd(platform, std::string(kZstdLibraryName)); }), "");
}

}  // namespace
}  // namespace quorvane::launcher::testing
