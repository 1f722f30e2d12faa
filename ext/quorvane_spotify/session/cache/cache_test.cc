/*
 * Tests Cache and CacheLimiter against real temporary folders, checking the files on disk, the
 * limiter's byte count and the exact log records caught by LogCapture. Helpers write files with
 * fixed sizes and access times, build FileIds with predictable hex text, and read streams back
 * whole. The cases cover a cache with no locations, the credentials round trip and its
 * permissions, audio paths, failed copies, least-recently-used pruning at and above the limit, and
 * symbolic links during both scanning and deleting.
 */
#include "session/cache/cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "temporary_folder.h"
#include "testkit/log_capture.h"

namespace qs {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::TemporaryFolder;
using testkit::LogCapture;
using testkit::LogRecord;

constexpr std::string_view kTarget = "brackmoor_core::cache";

// Files get explicit access times: mounts with relatime do not keep them.
void write_file(const fs::path& path, std::size_t size, std::int64_t access_seconds) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  // Sets both access and modification time to the given second; AT_SYMLINK_NOFOLLOW would act on a
  // link itself rather than its target.
  const timespec times[2] = {{access_seconds, 0}, {access_seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Byte 0 gives the first two hex digits and so the folder, byte 19 the last two: file_id(0xab) is
// stored as ab/ followed by 36 zeros and 01.
FileId file_id(std::uint8_t first) {
  std::array<std::uint8_t, 20> bytes{};
  bytes[0] = first;
  bytes[19] = 0x01;
  return FileId(bytes);
}

std::string contents_of(std::ifstream& stream) {
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

TEST(CacheTest, WithoutLocationsNothingIsReadOrWritten) {
  LogCapture capture;
  // With every location absent, no call may create, read, write or log anything.
  auto cache = Cache::create(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->credentials(), std::nullopt);
  // Must do nothing and log nothing, since no credentials location is set.
  cache->save_credentials({"u", CredentialKind::kUserPass, {1}});
  EXPECT_EQ(cache->file_path(file_id(0xab)), std::nullopt);
  EXPECT_FALSE(cache->file(file_id(0xab)));
  std::istringstream source("abc");
  auto saved = cache->save_file(file_id(0xab), source);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), ErrorKind::kFailedPrecondition);
  EXPECT_EQ(saved.error().error().text(), "audio cache location is not configured");
  // Removing reports the same error as saving, not NotFound.
  EXPECT_EQ(cache->remove_file(file_id(0xab)).error().error().text(),
            "audio cache location is not configured");
  EXPECT_TRUE(capture.records().empty());
}

TEST(CacheTest, CredentialsRoundTripPrivatelyAndAtomically) {
  TemporaryFolder temp;
  const fs::path folder = temp.path() / "nested" / "credentials";
  LogCapture capture;
  auto cache = Cache::create(folder, temp.path() / "volume-dir", std::nullopt, std::nullopt);
  ASSERT_TRUE(cache);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(cache->volume_location(), temp.path() / "volume-dir" / "volume");
  // The folder is new and empty, so the read meets NotFound and stays silent.
  EXPECT_EQ(cache->credentials(), std::nullopt);  // missing: silent
  EXPECT_TRUE(capture.records().empty());

  const Credentials first{"alice", CredentialKind::kStoredSpotifyCredentials, {1, 2, 3}};
  const Credentials second{std::nullopt, CredentialKind::kSpotifyToken, {9}};
  cache->save_credentials(first);
  EXPECT_EQ(cache->credentials(), first);
  // Saving again replaces the file whole; reading it back must give only the second set.
  cache->save_credentials(second);
  EXPECT_EQ(cache->credentials(), second);

  const fs::path file = folder / "credentials.json";
  std::ifstream stream(file);
  EXPECT_EQ(contents_of(stream), second.serialize());
  // Only the owner's read and write bits may be set, that is 0600.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // A single entry shows the atomic write left no temporary file beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);  // no temporary left
  EXPECT_TRUE(capture.records().empty());
}

TEST(CacheTest, UnreadableCredentialsGiveNothingAndOneWarning) {
  TemporaryFolder temp;
  // Written before create(), which accepts a folder that already exists.
  std::ofstream(temp.path() / "credentials.json") << "not json";
  LogCapture capture;
  auto cache = Cache::create(temp.path(), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(cache);
  // Parsing fails with an error other than NotFound, so the read is logged once, as a warning.
  EXPECT_EQ(cache->credentials(), std::nullopt);
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, LogLevel::kWarn);
  EXPECT_EQ(records[0].target, kTarget);
  EXPECT_TRUE(records[0].message.starts_with("Error reading credentials from cache: Invalid state { "))
      << records[0].message;
}

TEST(CacheTest, AudioFilesAreStoredByFileIdText) {
  TemporaryFolder temp;
  auto cache = Cache::create(std::nullopt, std::nullopt, temp.path() / "audio", std::nullopt);
  ASSERT_TRUE(cache);
  const FileId id = file_id(0xab);
  // Folder ab and a 38-digit name, as file_id() lays out.
  const fs::path expected = temp.path() / "audio" / "ab" / (std::string(36, '0') + "01");
  EXPECT_EQ(cache->file_path(id), expected);
  EXPECT_FALSE(cache->file(id));

  // 100000 bytes is more than save_file()'s 64 KiB buffer, so the copy takes more than one read.
  std::istringstream source(std::string(100000, 'q'));
  auto saved = cache->save_file(id, source);
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(*saved, expected);
  auto stream = cache->file(id);
  ASSERT_TRUE(stream);
  EXPECT_EQ(contents_of(*stream), std::string(100000, 'q'));
  // Only the final file remains in the folder, with no temporary beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(expected.parent_path()), fs::directory_iterator()), 1);

  ASSERT_TRUE(cache->remove_file(id));
  EXPECT_FALSE(fs::exists(expected));
  // The second removal finds no file, which remove_inside() reports as NotFound.
  EXPECT_EQ(cache->remove_file(id).error().kind(), ErrorKind::kNotFound);
}

// Gives `good` bytes, then fails as a broken disk or connection would.
class FailingSource : public std::streambuf {
 public:
  // The whole buffer is exposed at once, so the first `good` bytes are read without calling
  // underflow().
  explicit FailingSource(std::size_t good) : data_(good, 'd') { setg(data_.data(), data_.data(), data_.data() + good); }

 protected:
  // istream catches this and sets badbit, which save_file() treats as a failed source.
  int_type underflow() override { throw std::runtime_error("source failed"); }

 private:
  std::string data_;
};

TEST(CacheTest, AFailedCopyLeavesNoFileBehind) {
  TemporaryFolder temp;
  auto cache = Cache::create(std::nullopt, std::nullopt, temp.path(), std::nullopt);
  ASSERT_TRUE(cache);
  // 70000 is more than one 64 KiB buffer, so a full chunk is written before the source fails.
  FailingSource failing(70000);
  std::istream source(&failing);
  auto saved = cache->save_file(file_id(0xcd), source);
  ASSERT_FALSE(saved);
  // The source's failure is reported only as the cache error.
  EXPECT_EQ(saved.error().error().text(), "audio cache location is not configured");
  // The file-id folder was created before the copy and must now hold neither the target nor a
  // temporary.
  EXPECT_TRUE(fs::is_empty(temp.path() / "cd"));
}

TEST(CacheLimiterTest, LimitZeroDeletesEverySavedFile) {
  TemporaryFolder temp;
  // Limit 0: any saved byte puts the cache over it.
  auto cache = Cache::create(std::nullopt, std::nullopt, temp.path(), 0);
  ASSERT_TRUE(cache);
  LogCapture capture;
  std::istringstream source("abc");
  auto saved = cache->save_file(file_id(0x12), source);
  ASSERT_TRUE(saved);
  // save_file() still returns the path, though pruning already deleted the file.
  EXPECT_FALSE(fs::exists(*saved));
  EXPECT_EQ(cache->limiter()->in_use(), 0u);
  // One debug line announces pruning and one info line counts the single deleted file; nothing
  // else may be logged.
  const std::vector<LogRecord> expected = {
      {LogLevel::kDebug, std::string(kTarget), "Cache dir exceeds limit, removing least recently used files."},
      {LogLevel::kInfo, std::string(kTarget), "Removed 1 cache files."},
  };
  EXPECT_EQ(capture.records(), expected);
}

TEST(CacheLimiterTest, PrunesOnlyAboveTheLimitOldestFirst) {
  TemporaryFolder temp;
  // Three 10-byte files, 30 bytes in all, with access times 1000, 500 and 3000 seconds; the oldest
  // sits two folders deep.
  write_file(temp.path() / "a1" / "old", 10, 1000);
  write_file(temp.path() / "b2" / "deeper" / "older", 10, 500);
  write_file(temp.path() / "c3" / "new", 10, 3000);
  {
    // Exactly at the limit: nothing goes.
    auto cache = Cache::create(std::nullopt, std::nullopt, temp.path(), 30);
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->limiter()->in_use(), 30u);
  }
  EXPECT_TRUE(fs::exists(temp.path() / "b2" / "deeper" / "older"));
  {
    // One byte less: the file with the oldest access time goes, nested or not.
    auto cache = Cache::create(std::nullopt, std::nullopt, temp.path(), 29);
    ASSERT_TRUE(cache);
    // 30 > 29 pops the file accessed at 500, leaving 20, which is within 29.
    EXPECT_EQ(cache->limiter()->in_use(), 20u);
  }
  EXPECT_FALSE(fs::exists(temp.path() / "b2" / "deeper" / "older"));
  EXPECT_TRUE(fs::exists(temp.path() / "a1" / "old"));
  EXPECT_TRUE(fs::exists(temp.path() / "c3" / "new"));
}

TEST(CacheLimiterTest, ATouchedFileIsPrunedAfterEarlierOnes) {
  TemporaryFolder temp;
  // A limit of 25 holds two 10-byte files but not three.
  auto cache = Cache::create(std::nullopt, std::nullopt, temp.path(), 25);
  ASSERT_TRUE(cache);
  const FileId first = file_id(0x01), second = file_id(0x02), third = file_id(0x03);
  for (const FileId& id : {first, second}) {
    std::istringstream source(std::string(10, 'x'));
    ASSERT_TRUE(cache->save_file(id, source));
  }
  // Opening the file touches it with the current time.
  ASSERT_TRUE(cache->file(first));  // now more recent than `second`
  std::istringstream source(std::string(10, 'x'));
  // 30 > 25, and the least recently used file is now `second`, so it goes, leaving 20.
  ASSERT_TRUE(cache->save_file(third, source));
  EXPECT_TRUE(fs::exists(*cache->file_path(first)));
  EXPECT_FALSE(fs::exists(*cache->file_path(second)));
  EXPECT_TRUE(fs::exists(*cache->file_path(third)));
  EXPECT_EQ(cache->limiter()->in_use(), 20u);
}

TEST(CacheLimiterTest, AudioFolderGivenThroughALinkKeepsTrackingItsFiles) {
  TemporaryFolder temp;
  // Stored under real/ but reached through the alias link.
  write_file(temp.path() / "real" / "ab" / (std::string(36, '0') + "01"), 10, 1000);
  fs::create_directory_symlink(temp.path() / "real", temp.path() / "alias");
  // The folder is spelled through a link, with "." and a trailing separator; the limiter keys
  // files by this same spelling that file_path() uses, while deletions are checked against the
  // canonical real folder.
  auto cache = Cache::create(std::nullopt, std::nullopt, temp.path() / "alias" / "." / "", 1000);
  ASSERT_TRUE(cache);
  LogCapture capture;
  // Opening must find the tracked path, so touching it logs no error.
  EXPECT_TRUE(cache->file(file_id(0xab)));
  ASSERT_TRUE(cache->remove_file(file_id(0xab)));
  // The removal untracks the 10-byte file, leaving nothing in use.
  EXPECT_EQ(cache->limiter()->in_use(), 0u);
  EXPECT_TRUE(capture.records().empty());
}

TEST(CacheLimiterTest, LinksAreNeitherFollowedNorDeletedThrough) {
  TemporaryFolder cache_dir;
  TemporaryFolder outside;
  // With an access time of 1 second it would be pruned first if it were ever tracked.
  write_file(outside.path() / "precious", 100, 1);  // the oldest file of all
  write_file(cache_dir.path() / "cd" / "cached", 10, 2000);
  // A link back into the cache, a link to a folder outside and a link to an outside file; the scan
  // skips all three.
  fs::create_directory_symlink(cache_dir.path(), cache_dir.path() / "loop");
  fs::create_directory_symlink(outside.path(), cache_dir.path() / "elsewhere");
  fs::create_symlink(outside.path() / "precious", cache_dir.path() / "file-link");

  auto cache = Cache::create(std::nullopt, std::nullopt, cache_dir.path(), 50);
  ASSERT_TRUE(cache);
  // Only cd/cached counts, and 10 is within 50, so nothing is pruned.
  EXPECT_EQ(cache->limiter()->in_use(), 10u);  // no loop, no outside files
  EXPECT_TRUE(fs::exists(outside.path() / "precious"));

  // A file-id folder that is a link out of the cache: nothing is deleted through it.
  fs::create_directory_symlink(outside.path(), cache_dir.path() / "ab");
  const FileId id = file_id(0xab);
  write_file(outside.path() / (std::string(36, '0') + "01"), 5, 3000);
  // The ab folder resolves to the outside folder, so remove_inside() refuses.
  auto removed = cache->remove_file(id);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind(), ErrorKind::kPermissionDenied);
  EXPECT_TRUE(fs::exists(outside.path() / (std::string(36, '0') + "01")));

  // Pruning a tracked path behind such a link refuses as well.
  cache->limiter()->add(cache_dir.path() / "ab" / (std::string(36, '0') + "01"), 1000);
  LogCapture capture;
  auto pruned = cache->limiter()->prune();
  ASSERT_FALSE(pruned);
  EXPECT_TRUE(fs::exists(outside.path() / (std::string(36, '0') + "01")));
  // Accessed at 2000 seconds, it is older than the path just added and goes first; 1000 is still
  // over 50, so the linked path is popped and refused, leaving 0.
  EXPECT_FALSE(fs::exists(cache_dir.path() / "cd" / "cached"));  // older, inside: pruned first
  const auto messages = capture.messages(kTarget);
  // The debug announcement, the refusal warning and the count of one removed file.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_TRUE(messages[1].starts_with("Could not remove file \"" + cache_dir.path().string() + "/ab/"))
      << messages[1];
  EXPECT_EQ(messages[2], "Removed 1 cache files.");
}

}  // namespace
}  // namespace qs
