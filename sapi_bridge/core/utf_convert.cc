/*
 * Converts UTF-8 to UTF-16 strictly, returning the empty text for any malformed sequence, and
 * UTF-16 to UTF-8 leniently, replacing unpaired surrogates with U+FFFD. The decoder writes into a
 * buffer sized to the input and shrinks it at the end, and the encoder emits each code point
 * through AppendUtf8.
 */
#include "core/utf_convert.h"

#include <cstdint>
#include <cstring>

namespace quorvane::bridge {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Picks the byte count by range: one byte below 0x80, two below 0x800, three below 0x10000,
// otherwise four. For example, U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | code_point >> 6));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | code_point >> 12));
    out.push_back(static_cast<char>(0x80 | (code_point >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | code_point >> 18));
    out.push_back(static_cast<char>(0x80 | (code_point >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

}  // namespace

std::u16string Utf8ToWide(std::string_view utf8) {
  const auto* in = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t size = utf8.size();
  // Every byte yields at most one UTF-16 unit.
  std::u16string wide(size, u'\0');
  char16_t* out = wide.data();
  std::size_t i = 0;
  while (i < size) {
    // Runs of ASCII, eight bytes at a time.
    while (i + 8 <= size) {
      std::uint64_t block;
      std::memcpy(&block, in + i, 8);
      // Any byte with its top bit set stops the fast path, and decoding then goes on one sequence
      // at a time from that block.
      if (block & 0x8080808080808080ull) break;
      for (int k = 0; k < 8; ++k) *out++ = in[i + k];
      i += 8;
    }
    if (i >= size) break;
    const unsigned char lead = in[i];
    if (lead < 0x80) {
      *out++ = lead;
      ++i;
    } else if (lead < 0xE0) {
      // C0 and C1 would be overlong; 80..BF is a continuation byte without a lead.
      if (lead < 0xC2 || size - i < 2 || !IsContinuation(in[i + 1])) return {};
      *out++ = static_cast<char16_t>((lead & 0x1F) << 6 | (in[i + 1] & 0x3F));
      i += 2;
    } else if (lead < 0xF0) {
      // With lead E0 and a low second byte the value falls below 0x800. For example, E0 80 AF
      // gives 0x2F, which the check below rejects as overlong.
      if (size - i < 3 || !IsContinuation(in[i + 1]) || !IsContinuation(in[i + 2])) return {};
      const char32_t code_point = (lead & 0x0F) << 12 | (in[i + 1] & 0x3F) << 6 | (in[i + 2] & 0x3F);
      if (code_point < 0x800 || (code_point >= 0xD800 && code_point <= 0xDFFF)) return {};
      *out++ = static_cast<char16_t>(code_point);
      i += 3;
    } else {
      // Leads F5..FF are rejected here. F4 90 80 80 passes this test, but it gives 0x110000, which
      // the range check below rejects.
      if (lead > 0xF4 || size - i < 4 || !IsContinuation(in[i + 1]) ||
          !IsContinuation(in[i + 2]) || !IsContinuation(in[i + 3])) {
        return {};
      }
      const char32_t code_point = (lead & 0x07) << 18 | (in[i + 1] & 0x3F) << 12 |
                                  (in[i + 2] & 0x3F) << 6 | (in[i + 3] & 0x3F);
      // For example, U+1F600 minus 0x10000 is 0xF600, which splits into the high unit D83D (0xF600
      // >> 10 = 0x3D) and the low unit DE00.
      if (code_point < 0x10000 || code_point > 0x10FFFF) return {};
      *out++ = static_cast<char16_t>(0xD800 + ((code_point - 0x10000) >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF));
      i += 4;
    }
  }
  // A four-byte sequence gives two units, so the output never grows beyond the size reserved at
  // the start.
  wide.resize(static_cast<std::size_t>(out - wide.data()));
  return wide;
}

std::string WideToUtf8(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t unit = wide[i];
    // Only a high surrogate followed by a low one is combined into a code point. Any other unit in
    // the surrogate range goes to the replacement branch.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (wide[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace quorvane::bridge
