/*
 * Encodes and decodes form data and percent-encodes path text, one byte at a time. form_encode
 * keeps letters, digits and *-._, turns a space into '+', and escapes every other byte as %XX with
 * uppercase hex. form_decode splits on '&' and then on the first '=', unescaping each side.
 * percent_encode_path uses its own kept set and has no '+' form.
 */
#include "base/url_encoding.h"

namespace qs {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool is_alphanumeric(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9');
}

void append_percent_escaped(std::string& out, unsigned char byte) {
  out.push_back('%');
  // The high nibble indexes the table first: byte 0x2F gives '%', '2', 'F'.
  out.push_back(kHexDigits[byte >> 4]);
  out.push_back(kHexDigits[byte & 0x0F]);
}

int hex_value(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return -1;
}

std::string form_unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      // Skips the two digits just consumed; the loop's increment then steps past the last one.
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const unsigned char byte : text) {
    // '~' is not in this set, so it is escaped as %7E, unlike in percent_encode_path.
    if (is_alphanumeric(byte) || byte == '*' || byte == '-' || byte == '.' || byte == '_') {
      out.push_back(static_cast<char>(byte));
    } else if (byte == ' ') {
      out.push_back('+');
    } else {
      append_percent_escaped(out, byte);
    }
  }
  return out;
}

FormPairs form_decode(std::string_view query) {
  FormPairs pairs;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pieces, as from "a=1&&b=2" or a trailing '&', add no pair.
    if (piece.empty()) continue;
    // Only the first '=' splits, so "k=a=b" gives key "k" and value "a=b".
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) {
      // A piece with no '=' becomes a key with an empty value.
      pairs.emplace_back(form_unescape(piece), std::string());
    } else {
      pairs.emplace_back(form_unescape(piece.substr(0, equals)), form_unescape(piece.substr(equals + 1)));
    }
  }
  return pairs;
}

std::string percent_encode_path(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const unsigned char byte : text) {
    // ':' and '~' are kept here, while '/' becomes %2F and a space becomes %20 rather than '+'.
    if (is_alphanumeric(byte) || byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == ':') {
      out.push_back(static_cast<char>(byte));
    } else {
      append_percent_escaped(out, byte);
    }
  }
  return out;
}

}  // namespace qs
