// Loudness data from a stream's ReplayGain tags, for files that carry no
// gain record of their own (MP3s, local files, an unreadable Ogg header).
#pragma once

#include <optional>
#include <string_view>

#include "playback/normalisation.h"
#include "playback/tag_revision.h"

namespace qs {

// The four ReplayGain fields of the revision: a value counts when it is a
// decimal number, optionally followed by blanks and "dB"; of several tags
// with one key the last that counts wins; a field without one keeps its
// default. Nothing when there is no revision or it holds no tag at all.
std::optional<NormalisationData> normalisation_from_tags(const std::optional<TagRevision>& tags);

// "-6.48 dB" -> -6.48; nothing for anything else ("loud", "1e3", "nan").
std::optional<double> parse_gain_value(std::string_view text);

}  // namespace qs
