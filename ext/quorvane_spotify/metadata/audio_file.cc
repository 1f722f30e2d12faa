/*
 * Maps audio format wire values to the dense AudioFileFormat index through one table. It also
 * builds a record's per-format file map from its audio file messages, skipping and tracing any
 * file whose format is missing or not in the table.
 */
#include "metadata/audio_file.h"

#include <algorithm>

#include "base/logging.h"

namespace qs {
namespace {

constexpr const char* kLogTarget = "brackmoor_metadata::audio::file";

// One table row holds the wire value and the wire name of the format whose index is the row's
// position.
struct FormatRow {
  std::int32_t wire_value;
  std::string_view name;
};
// Indexed by AudioFileFormat.
constexpr FormatRow kFormats[kAudioFileFormatCount] = {
    {0, "OGG_VORBIS_96"}, {1, "OGG_VORBIS_160"}, {2, "OGG_VORBIS_320"}, {3, "MP3_256"},
    {4, "MP3_320"},       {5, "MP3_160"},        {6, "MP3_96"},         {7, "MP3_160_ENC"},
    {8, "AAC_24"},        {9, "AAC_48"},         {16, "FLAC_FLAC"},     {18, "XHE_AAC_24"},
    {19, "XHE_AAC_16"},   {20, "XHE_AAC_12"},    {22, "FLAC_FLAC_24BIT"},
};

}  // namespace

std::optional<AudioFileFormat> audio_file_format_from_wire(std::int64_t value) {
  // A linear scan over the 15 rows. The wire value is taken as 64 bits, so 2^32 is compared whole
  // and matches nothing instead of wrapping to 0.
  for (std::size_t index = 0; index < kAudioFileFormatCount; ++index) {
    if (kFormats[index].wire_value == value) return static_cast<AudioFileFormat>(index);
  }
  return std::nullopt;
}

std::int32_t audio_file_format_wire_value(AudioFileFormat format) {
  return kFormats[static_cast<std::size_t>(format)].wire_value;
}

std::string_view audio_file_format_name(AudioFileFormat format) {
  return kFormats[static_cast<std::size_t>(format)].name;
}

AudioFiles AudioFiles::from_messages(const google::protobuf::RepeatedPtrField<meta::AudioFile>& messages) {
  AudioFiles files;
  for (const meta::AudioFile& message : messages) {
    // The id is built before the format checks so that both trace lines can print it in hex.
    const FileId id = FileId::from_raw(std::string_view(message.file_id()));
    if (!message.has_format()) {
      QS_LOG_TRACE(kLogTarget, "Ignoring file <{}> with unspecified format", id.to_base16());
      continue;
    }
    const auto format = audio_file_format_from_wire(message.format());
    if (!format) {
      QS_LOG_TRACE(kLogTarget, "Ignoring file <{}> with unknown format {}", id.to_base16(), message.format());
      continue;
    }
    files.by_format[static_cast<std::size_t>(*format)] = id;
  }
  return files;
}

bool AudioFiles::empty() const {
  return std::none_of(by_format.begin(), by_format.end(), [](const auto& file) { return file.has_value(); });
}

}  // namespace qs
