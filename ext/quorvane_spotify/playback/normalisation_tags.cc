/*
 * Turns a stream's ReplayGain tags into NormalisationData. Each tag whose key matches one of the
 * four entries of kGainTags is parsed with parse_gain_value, and the number is written through
 * that entry's member pointer into the field it names.
 */
#include "playback/normalisation_tags.h"

#include <cctype>
#include <charconv>
#include <utility>

namespace qs {
namespace {

// Ties a tag key to the NormalisationData field that its value fills.
struct GainTag {
  std::string_view key;
  double NormalisationData::*field;
};

constexpr GainTag kGainTags[] = {
    {"replaygain_track_gain", &NormalisationData::track_gain_db},
    {"replaygain_track_peak", &NormalisationData::track_peak},
    {"replaygain_album_gain", &NormalisationData::album_gain_db},
    {"replaygain_album_peak", &NormalisationData::album_peak},
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Sign, digits, and at most one point with digits on at least one side.
std::size_t decimal_length(std::string_view text) {
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
  std::size_t digits = 0;
  auto skip_digits = [&] {
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
      ++at;
      ++digits;
    }
  };
  skip_digits();
  if (at < text.size() && text[at] == '.') {
    ++at;
    skip_digits();
  }
  // No digits means no number. "-", "." and "dB" all give 0. For "+1.5dB" the sign, "1", "." and
  // "5" give 4.
  return digits == 0 ? 0 : at;
}

}  // namespace

std::optional<double> parse_gain_value(std::string_view text) {
  text = trim_blanks(text);
  const std::size_t length = decimal_length(text);
  if (length == 0) return std::nullopt;
  std::string_view rest = trim_blanks(text.substr(length));
  // Only an exact "dB" may follow the number, so "-6.48 db", "2 dB x" and "1e3" (which leaves
  // "e3") are all refused.
  if (!rest.empty() && rest != "dB") return std::nullopt;
  std::string_view number = text.substr(0, length);
  if (number.front() == '+') number.remove_prefix(1);  // from_chars takes no plus sign
  double value = 0.0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The whole of the sign-stripped prefix must convert, otherwise there is no value.
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::optional<NormalisationData> normalisation_from_tags(const std::optional<TagRevision>& tags) {
  // A revision with no tags at all gives nothing, but one whose tags hold no gains gives the
  // defaults.
  if (!tags || tags->tags.empty()) return std::nullopt;
  NormalisationData data;
  for (const auto& [key, value] : tags->tags) {
    for (const GainTag& gain : kGainTags) {
      if (!same_tag_key(key, gain.key)) continue;
      // Later matching tags overwrite earlier ones. A value that does not parse leaves whatever
      // was already there, so the last tag that parses wins.
      if (std::optional<double> number = parse_gain_value(value)) data.*gain.field = *number;
    }
  }
  return data;
}

}  // namespace qs
