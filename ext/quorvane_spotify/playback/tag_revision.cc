/*
 * Matches tag keys without regard to letter case and looks up a key's value in one tag revision.
 */
#include "playback/tag_revision.h"

#include <algorithm>
#include <cctype>

namespace qs {

bool same_tag_key(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Each char goes through unsigned char first, since tolower is undefined for negative
           // values other than EOF.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::string_view> TagRevision::find(std::string_view key) const {
  std::optional<std::string_view> found;
  for (const auto& [tag_key, value] : tags) {
    // The scan does not stop at a match, so with ("TITLE","a") then ("title","b") the result is
    // "b"; the view points into the revision's stored string.
    if (same_tag_key(tag_key, key)) found = value;
  }
  return found;
}

}  // namespace qs
