#include "engine/base/json_writer.h"

#include <array>
#include <charconv>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/utf8_check.h"

namespace qs {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// What a byte of a string asks of the writer.
enum ByteClass : std::uint8_t { kCopied, kEscaped, kNonAscii };

constexpr std::array<ByteClass, 256> kByteClasses = [] {
  std::array<ByteClass, 256> classes{};
  for (int byte = 0; byte < 0x20; ++byte) classes[byte] = kEscaped;
  classes['"'] = kEscaped;
  classes['\\'] = kEscaped;
  for (int byte = 0x80; byte < 0x100; ++byte) classes[byte] = kNonAscii;
  return classes;
}();

void append_escaped(std::string& out, unsigned char byte) {
  switch (byte) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: {
      const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xf]};
      out.append(escape, sizeof(escape));
    }
  }
}

}  // namespace

void JsonWriter::before_value() {
  if (after_value_) out_ += ',';
}

void JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  after_value_ = false;
}

void JsonWriter::end_array() {
  out_ += ']';
  after_value_ = true;
}

void JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  after_value_ = false;
}

void JsonWriter::end_object() {
  out_ += '}';
  after_value_ = true;
}

void JsonWriter::key(std::string_view name) {
  before_value();
  out_ += '"';
  out_ += name;
  out_ += "\":";
  after_value_ = false;
}

void JsonWriter::string(std::string_view value) {
  before_value();
  after_value_ = true;
  const std::size_t start = out_.size();
  out_ += '"';
  bool checked_utf8 = false;
  std::size_t plain_start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto byte = static_cast<unsigned char>(value[i]);
    const ByteClass byte_class = kByteClasses[byte];
    if (byte_class == kCopied) continue;
    if (byte_class == kNonAscii) {
      if (checked_utf8) continue;
      checked_utf8 = true;
      if (check_utf8(value.substr(i))) continue;
      // Rare: the JSON library's replacement of ill-formed bytes is the rule.
      out_.resize(start);
      out_ += nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return;
    }
    out_.append(value, plain_start, i - plain_start);
    append_escaped(out_, byte);
    plain_start = i + 1;
  }
  out_.append(value, plain_start);
  out_ += '"';
}

void JsonWriter::number(std::uint64_t value) {
  before_value();
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
  out_.append(digits, end);
  after_value_ = true;
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
  after_value_ = true;
}

void JsonWriter::value_text(std::string_view json) {
  before_value();
  out_ += json;
  after_value_ = true;
}

}  // namespace qs
