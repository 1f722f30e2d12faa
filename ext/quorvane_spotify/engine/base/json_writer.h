// Compact JSON text written straight into a string, for the answers the
// exports return: no document is built first. The caller writes object members
// in the order they must appear.
//
//   std::string text;
//   JsonWriter writer(text);
//   writer.begin_object();
//   writer.key("uri");
//   writer.string(uri);
//   writer.end_object();
//
// Strings are written as append_json_string writes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qs {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void begin_array();
  void end_array();
  void begin_object();
  void end_object();
  // A member name the caller knows needs no escaping.
  void key(std::string_view name);
  void string(std::string_view value);
  void number(std::uint64_t value);
  void boolean(bool value);
  // A member: its name, then its value.
  void member(std::string_view name, std::string_view value) {
    key(name);
    string(value);
  }
  void member(std::string_view name, std::uint64_t value) {
    key(name);
    number(value);
  }
  void null();
  // A complete JSON text written by another writer, placed as one value.
  void value_text(std::string_view json);

 private:
  void before_value();

  std::string& out_;
  bool after_value_ = false;  // the next value in this container needs a comma
};

}  // namespace qs
