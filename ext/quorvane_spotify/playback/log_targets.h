// The log targets of the player and its building blocks.
#pragma once

#include <string_view>

namespace qs {

inline constexpr std::string_view kPlayerLogTarget = "brackmoor_playback::player";
inline constexpr std::string_view kDecoderLogTarget = "brackmoor_playback::decoder";
inline constexpr std::string_view kLocalFileLogTarget = "brackmoor_playback::local_file";
inline constexpr std::string_view kConvertLogTarget = "brackmoor_playback::convert";

}  // namespace qs
