/*
 * Picks the FFmpeg tag dictionary for a stream and copies each of its entries into a TagRevision.
 * An Ogg stream's own tags win when the index is in range and the stream has tags; otherwise the
 * container's tags are used. The result is nothing when the chosen dictionary is empty.
 */
#include "playback/ffmpeg_tags.h"

#include <string_view>

extern "C" {
#include <libavformat/avformat.h>
}

namespace qs {

std::optional<TagRevision> newest_tag_revision(const AVFormatContext& format, int stream_index) {
  const AVDictionary* tags = format.metadata;
  if (stream_index >= 0 && static_cast<unsigned>(stream_index) < format.nb_streams) {
    const AVDictionary* stream_tags = format.streams[stream_index]->metadata;
    if (std::string_view(format.iformat->name) == "ogg" && av_dict_count(stream_tags) > 0) tags = stream_tags;
  }
  if (av_dict_count(tags) == 0) return std::nullopt;
  TagRevision revision;
  const AVDictionaryEntry* entry = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry
  // walks the dictionary in order.
  while ((entry = av_dict_get(tags, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    revision.tags.emplace_back(entry->key, entry->value);
  }
  return revision;
}

}  // namespace qs
