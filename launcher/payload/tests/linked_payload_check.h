// Checks a payload linked into a test executable the way the launcher reads it.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "payload/embedded_manifest.h"
#include "payload/embedded_payload.h"
#include "payload/zstd_library.h"

namespace quorvane::launcher::testing {

// Every frame decodes to its recorded size, the manifest's entries cover the blob
// without gaps up to the load-order list, and the extension keys are ordered.
inline void CheckLinkedPayload(const EmbeddedPayload& payload) {
  ASSERT_LE(payload.manifest_position + payload.manifest_size, payload.length);
  const auto blob = DecompressZstd(payload.bytes + payload.blob.position, payload.blob.compressed_size,
                                   payload.blob.size);
  EXPECT_EQ(blob.size(), payload.blob.size);

  std::uint64_t covered = 0;
  std::size_t entries = 0;
  const auto list = ParseEmbeddedManifest(payload.bytes + payload.manifest_position, payload.manifest_size,
                                          [&](const ManifestEntry& entry) {
                                            EXPECT_EQ(entry.offset, covered) << entry.path;
                                            covered += entry.size;
                                            ++entries;
                                          });
  EXPECT_GT(entries, 0u);
  EXPECT_EQ(covered + (list ? list->size : 0), blob.size());

  for (const auto& resource : payload.resources) {
    SCOPED_TRACE(resource.name);
    EXPECT_EQ(resource.frame.position % 8, 0u);
    ASSERT_LE(resource.frame.position + resource.frame.compressed_size, payload.length);
    EXPECT_EQ(DecompressZstd(payload.bytes + resource.frame.position, resource.frame.compressed_size,
                             resource.frame.size)
                  .size(),
              resource.frame.size);
  }
  for (std::size_t i = 1; i < payload.extensions.size(); ++i) {
    EXPECT_LT(std::string_view(payload.extensions[i - 1].key), std::string_view(payload.extensions[i].key));
  }
  EXPECT_NE(std::string_view(payload.build_id), "");
  EXPECT_GT(payload.build_time, 0);
}

}  // namespace quorvane::launcher::testing
