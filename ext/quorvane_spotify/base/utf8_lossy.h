// Bytes or UTF-16 code units read as UTF-8 text whatever they hold.
#pragma once

#include <string>
#include <string_view>

namespace qs {

// Decodes `bytes` as UTF-8 and replaces every maximal ill-formed subpart with
// one U+FFFD, as the Unicode standard recommends: FF FE gives two, E0 80 80
// three, an F1 80 80 cut short by the next lead byte one.
std::string utf8_lossy(std::string_view bytes);

// UTF-16 code units as UTF-8 text; every unpaired surrogate becomes U+FFFD.
std::string utf16_lossy(std::u16string_view units);

}  // namespace qs
