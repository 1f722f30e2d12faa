/*
 * Appends JSON to a caller's string as a stream of events. after_value_ records whether a value
 * just ended, so the next value, key or opener adds the separating comma. Keys and openers leave
 * it false, so a key's value follows the colon directly and an opener's first element gets no
 * comma.
 */
#include "engine/base/json_writer.h"

#include <charconv>

#include "base/json_string.h"

namespace qs {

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
  // The name is appended unescaped, so keys must be text that needs no escaping.
  out_ += name;
  out_ += "\":";
  after_value_ = false;
}

void JsonWriter::string(std::string_view value) {
  before_value();
  append_json_string(out_, value);
  after_value_ = true;
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  after_value_ = true;
}

void JsonWriter::number(std::uint64_t value) {
  before_value();
  // Twenty digits hold the largest uint64_t, so to_chars always fits here.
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
