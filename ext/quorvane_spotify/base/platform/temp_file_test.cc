#include "base/platform/temp_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "temporary_folder.h"

namespace qs::platform {
namespace {

// ".tmp" and 6 letters or digits.
bool is_temporary_name(const std::string& name) {
  return name.size() == 10 && name.starts_with(".tmp") &&
         std::all_of(name.begin() + 4, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

std::string read_all(File& file) {
  std::string bytes;
  std::uint8_t buffer[7];
  for (;;) {
    Result<std::size_t> count = file.read(buffer);
    if (!count || *count == 0) return bytes;
    bytes.append(reinterpret_cast<const char*>(buffer), *count);
  }
}

std::vector<std::filesystem::path> entries(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) found.push_back(entry.path());
  return found;
}

TEST(TempFile, IsNamedSizedAndOutlivedByItsReader) {
  quorvane::testing::TemporaryFolder folder;
  Result<TempFile> created = TempFile::create(folder.path());
  ASSERT_TRUE(created) << created.error().text();
  TempFile temp = std::move(*created);
  EXPECT_EQ(temp.path().parent_path(), folder.path());
  EXPECT_TRUE(is_temporary_name(temp.path().filename().string())) << temp.path();

  ASSERT_TRUE(temp.file().set_size(10));
  ASSERT_TRUE(temp.file().seek(SeekFrom::start(4)));
  ASSERT_TRUE(temp.file().write_all("abc"));
  Result<File> reader = temp.open_reader();
  ASSERT_TRUE(reader);
  EXPECT_EQ(*reader->size(), 10u);
  EXPECT_EQ(*reader->seek(SeekFrom::end(-6)), 4u);
  EXPECT_EQ(*reader->seek(SeekFrom::current(-4)), 0u);
  EXPECT_EQ(read_all(*reader), std::string("\0\0\0\0abc\0\0\0", 10));
  EXPECT_FALSE(reader->write_all("x"));
  EXPECT_EQ(entries(folder.path()).size(), 1u);

  { TempFile gone = std::move(temp); }
  EXPECT_TRUE(entries(folder.path()).empty());
  ASSERT_TRUE(reader->seek(SeekFrom::start(4)));
  EXPECT_EQ(read_all(*reader), std::string("abc\0\0\0", 6));
}

TEST(TempFile, FailsInAMissingFolder) {
  quorvane::testing::TemporaryFolder folder;
  Result<TempFile> created = TempFile::create(folder.path() / "missing");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind(), ErrorKind::kNotFound);
}

TEST(TempFile, RefusesANegativeSeek) {
  quorvane::testing::TemporaryFolder folder;
  Result<TempFile> temp = TempFile::create(folder.path());
  ASSERT_TRUE(temp);
  Result<std::uint64_t> sought = temp->file().seek(SeekFrom::current(-1));
  ASSERT_FALSE(sought);
  EXPECT_EQ(sought.error().kind(), ErrorKind::kInvalidArgument);
}

}  // namespace
}  // namespace qs::platform
