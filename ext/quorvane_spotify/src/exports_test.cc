/*
 * Tests the library's exported C functions as a host would call them: each export is bound by name
 * from the loaded library through QS, and each owned result text is copied and freed with take.
 * The cases cover how null, empty and invalid UTF-8 arguments arrive, the empty answers the
 * service exports give when logged out, the numbered test streams read back with qs_read_pcm, and
 * the allocation rules of result texts. Every case runs in a fresh process, so stream handles, the
 * cache directory and the log path start over in each one.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "src/exports_test_support.h"

namespace {

using qs::testkit::take;
namespace fs = std::filesystem;

// UTF-8 bytes of U+FFFD, the replacement character that stands in for each invalid byte.
#define FFFD "\xEF\xBF\xBD"

// Reads the whole file unchanged in binary mode, so log contents can be compared byte for byte,
// newline included.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Removes anything already at this path under the gtest temporary directory, so later existence
// and content checks start from nothing.
fs::path fresh_path(const char* name) {
  const fs::path path = fs::path(testing::TempDir()) / name;
  fs::remove_all(path);
  return path;
}

// A test stream above the frame cap is refused with a log line: a way to make
// the library write one.
void provoke_log_line() { EXPECT_EQ(QS(qs_test_stream)(INT32_MAX, 1), 0); }

// This export is called before any other in the process.
TEST(QsLibrary, AbiVersionIsOneBeforeAnythingElse) { EXPECT_EQ(QS(qs_abi_version)(), 1); }

// Null or empty arguments answer 0. The first non-empty cache directory answers 1 and is kept. A
// later init answers 0 and does not change the cache directory, yet its log path still takes
// effect.
TEST(QsLibrary, InitKeepsTheFirstCacheDirectoryAndTheLatestLogPath) {
  EXPECT_EQ(QS(qs_init)(nullptr, nullptr), 0);
  EXPECT_EQ(QS(qs_init)("", ""), 0);
  const fs::path first_log = fresh_path("first.log"), second_log = fresh_path("second.log");
  EXPECT_EQ(QS(qs_init)("/cache/A", first_log.c_str()), 1);
  provoke_log_line();
  EXPECT_EQ(QS(qs_init)("/cache/B", second_log.c_str()), 0);
  provoke_log_line();
  EXPECT_EQ(QS(qs_init)("", nullptr), 0);
  EXPECT_EQ(take(QS(qs_cache_dir)()), "/cache/A");

  // Each log holds exactly one refusal line: the one provoked while that log was current. This
  // shows the second init moved logging to second.log.
  const std::string line = "[spotify] test stream of 2147483647 frames refused: at most 4194304\n";
  EXPECT_EQ(read_file(first_log), line);
  EXPECT_EQ(read_file(second_log), line);
  EXPECT_FALSE(fs::exists("/cache/A"));  // recorded, not created
}

// With no init in this process, the cache directory is derived from TMPDIR, which is set before
// the first call.
TEST(QsLibrary, DefaultCacheDirectoryIsInTheTemporaryDirectory) {
  const fs::path tmp = fresh_path("tmpdir");
  fs::create_directories(tmp);
  setenv("TMPDIR", tmp.c_str(), 1);
  EXPECT_EQ(take(QS(qs_cache_dir)()), (tmp / "quorvane_spotify_cache").string());
}

TEST(QsLibrary, InvalidUtf8ArgumentsArriveWithReplacementCharacters) {
  // The two invalid bytes become two replacement characters, so the text is not empty and counts
  // as a first cache directory.
  EXPECT_EQ(QS(qs_init)("\xFF\xFE", nullptr), 1);
  EXPECT_EQ(take(QS(qs_cache_dir)()), FFFD FFFD);
}

TEST(QsLibrary, NullAndInvalidTextsNeverFail) {
  // Null, empty, two invalid bytes, and truncated multi-byte sequences between "a" and "b".
  const char* const kTexts[] = {nullptr, "", "\xFF\xFE", "a\xF1\x80\x80\xE1\x80\xC2" "b"};
  for (const char* text : kTexts) {
    SCOPED_TRACE(text == nullptr ? "NULL" : text);
    // List exports answer "[]" and single-item exports answer "null", even with counts that are
    // zero, negative or large.
    EXPECT_EQ(take(QS(qs_search)(text, 0)), "[]");
    EXPECT_EQ(take(QS(qs_search_typed)(text, -3)), "[]");
    EXPECT_EQ(take(QS(qs_playlist_tracks)(text, 1)), "[]");
    EXPECT_EQ(take(QS(qs_track_radio)(text, 1000)), "[]");
    EXPECT_EQ(take(QS(qs_show)(text, 0)), "null");
    EXPECT_EQ(take(QS(qs_artist)(text, 0)), "null");
    EXPECT_EQ(take(QS(qs_album)(text, 0)), "null");
    EXPECT_EQ(take(QS(qs_stream_get)(1, text)), "");
    EXPECT_EQ(QS(qs_open)(text, -5), 0);
    QS(qs_control)(text, 5);
    QS(qs_set_login_page)(text);
  }
  // Null and whitespace-only texts count as blank and succeed. A text that does not parse as JSON
  // answers 0.
  EXPECT_EQ(QS(qs_set_credentials)(nullptr), 1);   // blank: removes (nothing stored)
  EXPECT_EQ(QS(qs_set_credentials)(" \t\r\n"), 1);
  EXPECT_EQ(QS(qs_set_credentials)("\xFF{"), 0);   // not credentials JSON
}

// Logged out, everything that needs the service answers its empty value.
TEST(QsLibrary, EngineExportsAnswerTheirEmptyValues) {
  EXPECT_EQ(take(QS(qs_status)()), "loggedout");
  const std::optional<std::string> login_word = take(QS(qs_login)());
  // The word of the instant after posting: the Login may not have started, may
  // run, or (failing at once without a browser login in this build) be over.
  EXPECT_TRUE(login_word == "loggedout" || login_word == "loggingin" || login_word == "failed")
      << login_word.value_or("NULL");
  QS(qs_logout)();
  QS(qs_cancel_login)();
  // With no login URL waiting, the export returns NULL, which take maps to nullopt.
  EXPECT_EQ(take(QS(qs_take_login_url)()), std::nullopt);
  EXPECT_EQ(QS(qs_has_login)(), 0);
  EXPECT_EQ(take(QS(qs_credentials)()), "");
  EXPECT_EQ(QS(qs_credentials_serial)(), 0);
  EXPECT_EQ(take(QS(qs_library)(0)), "[]");
  EXPECT_EQ(take(QS(qs_playlists)(-1)), "[]");
  EXPECT_EQ(take(QS(qs_now_playing)()),
            R"({"album":"","artist":"","duration":0,"position":0,"state":"","title":"","uri":""})");
  // Handle 99 is unknown: numeric fields answer "0" and text fields answer "".
  EXPECT_EQ(take(QS(qs_stream_get)(99, "duration")), "0");
  EXPECT_EQ(take(QS(qs_stream_get)(99, "position")), "0");
  EXPECT_EQ(take(QS(qs_stream_get)(99, "state")), "");
  EXPECT_EQ(take(QS(qs_stream_get)(99, "volume")), "");
}

TEST(QsLibrary, TestStreamReadsBackInOrderThenEnds) {
  // 3 frames, already ended. It is the first handle in this process, so it is 1.
  const int64_t handle = QS(qs_test_stream)(3, 1);
  ASSERT_EQ(handle, 1);
  EXPECT_EQ(take(QS(qs_stream_get)(handle, "state")), "ok");
  EXPECT_EQ(QS(qs_stream_finished)(handle), 0);
  std::vector<float> buffer(20, -1.0f);
  ASSERT_EQ(QS(qs_read_pcm)(handle, buffer.data(), 10), 3);
  // Two floats per frame, and float k holds k/1000. So 3 frames give the 6 values 0 to 0.005.
  const float expected[] = {0.0f, 0.001f, 0.002f, 0.003f, 0.004f, 0.005f};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(buffer[i], expected[i]) << i;
  EXPECT_EQ(buffer[6], -1.0f);  // nothing beyond the frames copied
  // Once the stream has ended and been drained, reads answer -1.
  EXPECT_EQ(QS(qs_read_pcm)(handle, buffer.data(), 10), -1);
  EXPECT_EQ(QS(qs_stream_finished)(handle), 1);
}

TEST(QsLibrary, TestStreamReadsInAnySlices) {
  const int64_t handle = QS(qs_test_stream)(1000, 1);
  std::vector<float> buffer(2 * 7);
  int64_t sample = 0;
  int32_t got = 0;
  // 1000 frames read 7 at a time: 142 reads of 7 frames, one read of 6, then -1. That makes 2000
  // floats checked in order.
  while ((got = QS(qs_read_pcm)(handle, buffer.data(), 7)) > 0) {
    for (int32_t i = 0; i < 2 * got; ++i, ++sample)
      ASSERT_EQ(buffer[i], static_cast<float>(sample) / 1000.0f);
  }
  EXPECT_EQ(got, -1);
  EXPECT_EQ(sample, 2000);
}

TEST(QsLibrary, OpenStreamStaysUntilClosed) {
  // Zero frames and not ended: reads answer 0 (nothing yet) rather than -1.
  const int64_t handle = QS(qs_test_stream)(0, 0);
  float buffer[8];
  EXPECT_EQ(QS(qs_read_pcm)(handle, buffer, 4), 0);
  EXPECT_EQ(QS(qs_read_pcm)(handle, buffer, 4), 0);
  EXPECT_EQ(QS(qs_stream_finished)(handle), 0);
  QS(qs_stream_close)(handle);
  EXPECT_EQ(QS(qs_read_pcm)(handle, buffer, 4), -1);
  EXPECT_EQ(QS(qs_stream_finished)(handle), 1);
  EXPECT_EQ(take(QS(qs_stream_get)(handle, "state")), "");  // now the now-playing state
  // Closing twice, or closing an unknown handle, is harmless.
  QS(qs_stream_close)(handle);
  QS(qs_stream_close)(-4);

  const int64_t ended = QS(qs_test_stream)(0, 1);
  EXPECT_EQ(QS(qs_read_pcm)(ended, buffer, 4), -1);
  EXPECT_EQ(QS(qs_stream_finished)(ended), 1);
}

TEST(QsLibrary, ReadArgumentsAndUnknownHandles) {
  const int64_t handle = QS(qs_test_stream)(2, 1);
  float buffer[4];
  const int64_t kHandles[] = {handle, 0, -1, 777, INT64_MIN};
  for (int64_t h : kHandles) {
    SCOPED_TRACE(h);
    // A null buffer, or a zero or negative frame count, answers 0 for every handle, known or
    // unknown.
    EXPECT_EQ(QS(qs_read_pcm)(h, nullptr, 2), 0);
    EXPECT_EQ(QS(qs_read_pcm)(h, buffer, 0), 0);
    EXPECT_EQ(QS(qs_read_pcm)(h, buffer, INT32_MIN), 0);
    if (h != handle) {
      EXPECT_EQ(QS(qs_read_pcm)(h, buffer, 2), -1);
      EXPECT_EQ(QS(qs_stream_finished)(h), 1);
      QS(qs_test_gate)(h, 1);
    }
  }
  // None of the calls on the other handles touched this stream's 2 frames.
  EXPECT_EQ(QS(qs_read_pcm)(handle, buffer, 2), 2);  // untouched by all of the above
}

TEST(QsLibrary, GateHoldsWhatIsQueued) {
  const int64_t open = QS(qs_test_stream)(4, 0);
  float buffer[8];
  // A gate value of 1 makes reads answer 0 while the frames stay queued. Setting it back to 0
  // delivers all 4 frames (8 floats, the last one 0.007).
  QS(qs_test_gate)(open, 1);
  EXPECT_EQ(QS(qs_read_pcm)(open, buffer, 4), 0);
  QS(qs_test_gate)(open, 0);
  ASSERT_EQ(QS(qs_read_pcm)(open, buffer, 4), 4);  // held, not thrown away
  EXPECT_EQ(buffer[0], 0.0f);
  EXPECT_EQ(buffer[7], 0.007f);
  EXPECT_EQ(QS(qs_stream_finished)(open), 0);

  const int64_t done = QS(qs_test_stream)(4, 1);
  // On a stream created as ended, a gate value of 7 makes both reads answer -1.
  QS(qs_test_gate)(done, 7);
  EXPECT_EQ(QS(qs_read_pcm)(done, buffer, 4), -1);
  EXPECT_EQ(QS(qs_read_pcm)(done, buffer, 4), -1);
}

TEST(QsLibrary, HandlesCountFromOneAndFailuresTakeNoNumber) {
  // Successful handles are 1 and 2. Failures answer 0 and use up no number, so the next success
  // gets 3. Closing 1 does not free that number for reuse, and a negative frame count still
  // succeeds.
  EXPECT_EQ(QS(qs_test_stream)(1, 1), 1);
  EXPECT_EQ(QS(qs_test_stream)(0, 0), 2);
  EXPECT_EQ(QS(qs_open)("spotify:track:x", 0), 0);  // no engine: no stream
  EXPECT_EQ(QS(qs_test_stream)(4194305, 1), 0);      // above the cap
  EXPECT_EQ(QS(qs_test_stream)(INT32_MAX, 0), 0);
  QS(qs_stream_close)(1);
  EXPECT_EQ(QS(qs_test_stream)(-5, 1), 3);
}

TEST(QsLibrary, ShapesSample) {
  const char* kTrack =
      R"({"album":"Testalbum","album_uri":"spotify:album:b","artist":"Testband",)"
      R"("artist_uri":"spotify:artist:a","duration":219606,"title":"Testlied","uri":"spotify:track:x"})";
  // Every result shape together in one JSON object with keys in sorted order. The quotes in the
  // biography are escaped, while its non-ASCII letters stay raw UTF-8.
  const std::string expected =
      std::string(R"({"album":{"artist":"Testband","name":"Testalbum","tracks":[)") + kTrack +
      R"(],"uri":"spotify:album:b"},)"
      R"("artist":{"albums":[{"name":"Testalbum","uri":"spotify:album:b"}],)"
      R"("biography":"<a href=\"x\">Testband</a> aus K)" "\xC3\xB6" R"(ln","name":"Testband",)"
      R"("related":[{"name":"Nachbarband","uri":"spotify:artist:c"}],"top":[)" + kTrack +
      R"(],"uri":"spotify:artist:a"},)"
      R"("none":null,)"
      R"("now":{"album":"Testalbum","artist":"Testband","duration":219606,"position":1000,)"
      R"("state":"playing","title":"Testlied","uri":"spotify:track:x"},)"
      R"("playlists":[{"name":"Lieblinge","uri":"spotify:playlist:p"}],)"
      R"("rows":[{"album_uri":"spotify:album:b","artist_uri":"spotify:artist:a","duration":219606,)"
      R"("kind":"track","name":"Testlied","sub":"Testband","uri":"spotify:track:x"}],)"
      R"("tracks":[)" + kTrack + "]}";
  EXPECT_EQ(take(QS(qs_test_shapes)()), expected);
}

TEST(QsLibrary, OwnedTextsAreFreshAllocations) {
  char* first = QS(qs_test_shapes)();
  char* second = QS(qs_test_shapes)();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Each call allocates its own copy: the pointers differ and the contents are equal.
  EXPECT_NE(first, second);
  EXPECT_STREQ(first, second);
  QS(qs_free_string)(first);
  QS(qs_free_string)(second);
  QS(qs_free_string)(nullptr);
  // Empty credentials come back as an allocated "", not as NULL.
  char* empty = QS(qs_credentials)();
  ASSERT_NE(empty, nullptr);  // "" is a text, not NULL
  EXPECT_STREQ(empty, "");
  QS(qs_free_string)(empty);
}

}  // namespace
