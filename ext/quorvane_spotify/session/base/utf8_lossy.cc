#include "session/base/utf8_lossy.h"

#include "session/base/utf8_sequence.h"

namespace qs {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Sequence sequence = utf8_sequence_at(bytes, i);
    if (sequence.valid) {
      out.append(bytes.substr(i, sequence.length));
    } else {
      out.append(kReplacement);  // the maximal subpart, not the byte that broke it
    }
    i += sequence.length;
  }
  return out;
}

}  // namespace qs
