/*
 * Tests the wire value table in both directions, including values in the gaps and values outside
 * the 32-bit range. It also runs AudioFiles::from_messages over a table of cases, comparing the
 * resulting map, its empty() and the trace lines captured under the log target.
 */
#include "metadata/audio_file.h"

#include <gtest/gtest.h>

#include "testkit/log_capture.h"
#include "testkit/metadata_messages.h"

namespace qs {
namespace {

TEST(AudioFileFormat, WireValuesAndNames) {
  using enum AudioFileFormat;
  const std::tuple<std::int64_t, AudioFileFormat, const char*> known[] = {
      {0, kOggVorbis96, "OGG_VORBIS_96"}, {1, kOggVorbis160, "OGG_VORBIS_160"},
      {2, kOggVorbis320, "OGG_VORBIS_320"}, {3, kMp3_256, "MP3_256"},
      {4, kMp3_320, "MP3_320"}, {5, kMp3_160, "MP3_160"},
      {6, kMp3_96, "MP3_96"}, {7, kMp3_160Enc, "MP3_160_ENC"},
      {8, kAac24, "AAC_24"}, {9, kAac48, "AAC_48"},
      {16, kFlacFlac, "FLAC_FLAC"}, {18, kXheAac24, "XHE_AAC_24"},
      {19, kXheAac16, "XHE_AAC_16"}, {20, kXheAac12, "XHE_AAC_12"},
      {22, kFlacFlac24Bit, "FLAC_FLAC_24BIT"},
  };
  for (const auto& [wire, format, name] : known) {
    EXPECT_EQ(audio_file_format_from_wire(wire), format) << wire;
    EXPECT_EQ(audio_file_format_wire_value(format), wire);
    EXPECT_EQ(audio_file_format_name(format), name);
  }
  // Covers the gaps between known values, values above and below the table, and 2^32, which must
  // not be read as a truncated 0.
  for (const std::int64_t unknown : std::initializer_list<std::int64_t>{10, 11, 12, 13, 14, 15, 17, 21, 23, 1000, -1, std::int64_t{1} << 32}) {
    EXPECT_EQ(audio_file_format_from_wire(unknown), std::nullopt) << unknown;
  }
}

// Builds an audio file message and leaves the id or format unset when given nothing, so that
// absence can be told apart from zero.
meta::AudioFile file(std::optional<std::string> id, std::optional<std::int32_t> format) {
  meta::AudioFile message;
  if (id) message.set_file_id(*id);
  if (format) message.set_format(*format);
  return message;
}

struct FilesCase {
  const char* name;
  std::vector<meta::AudioFile> messages;
  std::vector<std::pair<AudioFileFormat, FileId>> expected;
  // The expected trace messages under the audio file log target, in order.
  std::vector<std::string> trace;
};

TEST(AudioFiles, KeepsTheLastFileOfEachKnownFormat) {
  using enum AudioFileFormat;
  const FileId a = FileId::from_raw(testkit::file_id(0xaa));
  const FileId b = FileId::from_raw(testkit::file_id(0xbb));
  const std::string a_hex(40, 'a');
  // A 16-byte id of 0x11 is expected to come out as those 16 bytes followed by four zero bytes.
  std::array<std::uint8_t, 20> sixteen{};
  for (std::size_t i = 0; i < 16; ++i) sixteen[i] = 0x11;
  // Cases cover duplicates, the gap value 16, unknown and negative formats, a missing format or
  // id, and ids of 16 and 21 bytes. The 21-byte id yields an empty FileId, but its file is still
  // kept.
  const FilesCase cases[] = {
      {"no files", {}, {}, {}},
      {"one per format", {file(testkit::file_id(0xaa), 1), file(testkit::file_id(0xbb), 2)},
       {{kOggVorbis160, a}, {kOggVorbis320, b}}, {}},
      {"the later of one format wins", {file(testkit::file_id(0xaa), 1), file(testkit::file_id(0xbb), 1)},
       {{kOggVorbis160, b}}, {}},
      {"wire 16 is FLAC", {file(testkit::file_id(0xaa), 16)}, {{kFlacFlac, a}}, {}},
      {"unknown format", {file(testkit::file_id(0xaa), 17)}, {},
       {"Ignoring file <" + a_hex + "> with unknown format 17"}},
      {"negative format", {file(testkit::file_id(0xaa), -3)}, {},
       {"Ignoring file <" + a_hex + "> with unknown format -3"}},
      {"no format", {file(testkit::file_id(0xaa), std::nullopt)}, {},
       {"Ignoring file <" + a_hex + "> with unspecified format"}},
      {"no id", {file(std::nullopt, 0)}, {{kOggVorbis96, FileId()}}, {}},
      {"16-byte id", {file(std::string(16, '\x11'), 4)}, {{kMp3_320, FileId(sixteen)}}, {}},
      {"21-byte id", {file(std::string(21, '\x11'), 4)}, {{kMp3_320, FileId()}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    google::protobuf::RepeatedPtrField<meta::AudioFile> messages(c.messages.begin(), c.messages.end());
    // Captures log records only while this case's conversion runs.
    testkit::LogCapture capture;
    const AudioFiles files = AudioFiles::from_messages(messages);
    AudioFiles expected;
    // Builds the expected map from the case's pairs; formats that are not listed stay empty.
    for (const auto& [format, id] : c.expected) expected.by_format[static_cast<std::size_t>(format)] = id;
    EXPECT_EQ(files, expected);
    EXPECT_EQ(files.empty(), c.expected.empty());
    EXPECT_EQ(capture.messages("brackmoor_metadata::audio::file"), c.trace);
    // Every captured record, under any target, must be at trace level.
    for (const auto& record : capture.records()) EXPECT_EQ(record.level, LogLevel::kTrace);
  }
}

TEST(AudioFiles, LooksUpByFormat) {
  google::protobuf::RepeatedPtrField<meta::AudioFile> messages;
  *messages.Add() = file(testkit::file_id(0xaa), 22);
  const AudioFiles files = AudioFiles::from_messages(messages);
  EXPECT_EQ(files.find(AudioFileFormat::kFlacFlac24Bit), FileId::from_raw(testkit::file_id(0xaa)));
  EXPECT_EQ(files.find(AudioFileFormat::kFlacFlac), std::nullopt);
}

}  // namespace
}  // namespace qs
