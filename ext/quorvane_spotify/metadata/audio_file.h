// The encodings of a track's or episode's audio files, and the map from
// encoding to file that a record keeps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <google/protobuf/repeated_ptr_field.h>

#include "metadata.pb.h"
#include "session/ids/spotify_id.h"

namespace qs {

// A one-byte index, not the wire value: the wire values jump from 9 to 16.
// The player relies on the order: indexes up to kOggVorbis320 are Ogg Vorbis,
// up to kMp3_96 the formats it plays.
enum class AudioFileFormat : std::uint8_t {
  kOggVorbis96 = 0,
  kOggVorbis160 = 1,
  kOggVorbis320 = 2,
  kMp3_256 = 3,
  kMp3_320 = 4,
  kMp3_160 = 5,
  kMp3_96 = 6,
  kMp3_160Enc = 7,
  kAac24 = 8,
  kAac48 = 9,
  kFlacFlac = 10,
  kXheAac24 = 11,
  kXheAac16 = 12,
  kXheAac12 = 13,
  kFlacFlac24Bit = 14,
};
inline constexpr std::size_t kAudioFileFormatCount = 15;

// The format a wire value names; nothing for an unknown value.
std::optional<AudioFileFormat> audio_file_format_from_wire(std::int64_t value);
std::int32_t audio_file_format_wire_value(AudioFileFormat format);
// The wire name, such as "OGG_VORBIS_160".
std::string_view audio_file_format_name(AudioFileFormat format);

// At most one file per format.
struct AudioFiles {
  std::array<std::optional<FileId>, kAudioFileFormatCount> by_format;

  // Never fails: a file without a known format is skipped with a trace line
  // under "brackmoor_metadata::audio::file", and of two files of one format
  // the later wins.
  static AudioFiles from_messages(const google::protobuf::RepeatedPtrField<meta::AudioFile>& messages);

  const std::optional<FileId>& find(AudioFileFormat format) const {
    return by_format[static_cast<std::size_t>(format)];
  }
  bool empty() const;
  bool operator==(const AudioFiles&) const = default;
};

}  // namespace qs
