// The log targets of the audio fetch: the reader side and the completion
// write under the first, the download task and its requests under the second.
#pragma once

#include <string_view>

namespace qs {

inline constexpr std::string_view kFetchLogTarget = "brackmoor_audio::fetch";
inline constexpr std::string_view kFetchReceiveLogTarget = "brackmoor_audio::fetch::receive";

}  // namespace qs
