/*
 * Writes a credentials record as a JSON object and reads one back with a rapidjson event handler.
 * The reader takes either an object with members username, auth_type and auth_data (or
 * encoded_auth_blob), or an array of exactly three elements in that order. Unknown members and
 * anything nested below them are skipped. It refuses a repeated field, a missing auth_type or
 * auth_data, an auth_type outside 0 to 4, and auth_data that does not decode as base64. The first
 * refusal stops the parse, and its message takes the place of rapidjson's own.
 */
#include "session/ids/credentials.h"

#include <charconv>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/json_reader.h"
#include "base/json_string.h"
#include "base/parse_error.h"

namespace qs {
namespace {

// open refuses the 129th level of nesting, counting the top container as level 1.
constexpr int kMaxDepth = 128;

// Quotes and escapes a string for the username member.
std::string json_string(const std::string& text) {
  std::string quoted;
  append_json_string(quoted, text);
  return quoted;
}

enum class Field { kNone, kUsername, kAuthType, kAuthData, kSkipped };

// An event reader, as a reader that keeps one value per name would miss a
// repeated member, and one that reads numbers would take 1.0 for an integer.
// Depth 0 is outside every value; the record's members live at depth 1.
// Numbers come as their text.
class CredentialsReader final {
 public:
  // A null is accepted only for username; any other field refuses it through its type check.
  bool Null() { return scalar(Value::kNull, "null"); }
  bool Bool(bool value) { return scalar(Value::kOther, value ? "boolean `true`" : "boolean `false`"); }
  // Numbers arrive here as text. For example, "3" goes through the unsigned branch and fits i32;
  // "-1" fits i32 but the enum range check refuses it later; "4294967296" parses as uint64 with
  // integer_fits_ false, so it is refused as an invalid value; "1.0", and any integer that
  // from_chars cannot hold, is described as floating point.
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    const std::string_view number(text, length);
    const char* end = number.data() + number.size();
    if (number.find_first_of(".eE") == std::string_view::npos) {
      // Integers beyond 64 bits count as floating point.
      if (number.starts_with('-')) {
        std::int64_t value = 0;
        if (std::from_chars(number.data(), end, value).ec == std::errc()) {
          integer_ = value;
          integer_fits_ = value >= INT32_MIN && value <= INT32_MAX;
          return scalar(Value::kInteger, fmt::format("integer `{}`", value));
        }
      } else {
        std::uint64_t value = 0;
        if (std::from_chars(number.data(), end, value).ec == std::errc()) {
          // Above INT32_MAX the stored value is 0 with integer_fits_ false, and fill refuses it
          // before integer_ is read.
          integer_ = value <= INT32_MAX ? static_cast<std::int64_t>(value) : 0;
          integer_fits_ = value <= INT32_MAX;
          return scalar(Value::kInteger, fmt::format("integer `{}`", value));
        }
      }
    }
    return scalar(Value::kOther, fmt::format("floating point `{}`", number));
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    string_.assign(text, length);
    return scalar(Value::kString, "string");
  }
  // Unused: numbers come as text.
  bool Int(int) { return true; }
  bool Uint(unsigned) { return true; }
  bool Int64(std::int64_t) { return true; }
  bool Uint64(std::uint64_t) { return true; }
  bool Double(double) { return true; }

  bool StartObject() { return open(Container::kObject); }
  bool StartArray() { return open(Container::kArray); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  // Only members of the top object name a field; nested keys leave field_ unchanged. A repeated
  // encoded_auth_blob or auth_data is reported as auth_data, since both fill one field.
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (depth_ != 1) return true;
    const std::string_view name(text, length);
    Field field = Field::kSkipped;
    if (name == "username") field = Field::kUsername;
    if (name == "auth_type") field = Field::kAuthType;
    if (name == "auth_data" || name == "encoded_auth_blob") field = Field::kAuthData;
    if (field != Field::kSkipped && seen(field)) {
      return refuse(fmt::format("duplicate field `{}`", field == Field::kAuthData ? "auth_data" : name));
    }
    field_ = field;
    return true;
  }

  // The handler's error is checked first: its refusal also makes rapidjson fail, and the handler's
  // message is the more exact one.
  Result<Credentials> finish(rapidjson::ParseResult read) {
    if (error_) return fail(json_error(*error_));
    if (!read) return fail(json_error(json_failure_text(read)));
    return std::move(record_);
  }

 private:
  enum class Value { kNull, kInteger, kString, kOther };
  enum class Container { kNone, kObject, kArray };

  bool seen(Field field) const {
    switch (field) {
      case Field::kUsername: return have_username_;
      case Field::kAuthType: return have_auth_type_;
      case Field::kAuthData: return have_auth_data_;
      default: return false;
    }
  }

  // Keeps the first message only; returning false makes rapidjson stop the parse.
  bool refuse(std::string message) {
    if (!error_) error_ = std::move(message);
    return false;
  }

  // The field that a value at depth 1 fills.
  Field field_at_depth_one() {
    if (top_ == Container::kObject) return field_;
    switch (array_index_++) {
      case 0: return Field::kUsername;
      case 1: return Field::kAuthType;
      case 2: return Field::kAuthData;
      default: return Field::kNone;
    }
  }

  // A scalar as the whole document is refused. Values inside nested containers (depth above 1) are
  // ignored.
  bool scalar(Value value, const std::string& description) {
    if (depth_ == 0) return refuse(fmt::format("invalid type: {}, expected struct Credentials", description));
    if (depth_ > 1) return true;
    const Field field = field_at_depth_one();
    return fill(field, value, description);
  }

  bool fill(Field field, Value value, const std::string& description) {
    switch (field) {
      case Field::kSkipped:
        return true;
      case Field::kNone:
        return refuse("invalid length, expected struct Credentials with 3 elements");
      case Field::kUsername:
        have_username_ = true;
        if (value == Value::kNull) return true;
        if (value != Value::kString) return refuse(fmt::format("invalid type: {}, expected a string", description));
        record_.username = std::move(string_);
        return true;
      case Field::kAuthType:
        have_auth_type_ = true;
        if (value != Value::kInteger) return refuse(fmt::format("invalid type: {}, expected i32", description));
        if (!integer_fits_) return refuse(fmt::format("invalid value: {}, expected i32", description));
        // Read as unsigned: negative numbers fail like 5 does.
        if (integer_ < 0 || integer_ > 4) return refuse("Invalid enum value");
        record_.auth_type = static_cast<CredentialKind>(integer_);
        return true;
      case Field::kAuthData: {
        have_auth_data_ = true;
        if (value != Value::kString) return refuse(fmt::format("invalid type: {}, expected a string", description));
        auto bytes = base64_decode(string_);
        if (!bytes) return refuse(bytes.error().error().text());
        record_.auth_data = std::move(*bytes);
        return true;
      }
    }
    return true;
  }

  // A container at depth 1 that stands for a field fails that field's type check as "map" or
  // "sequence"; one under a skipped member passes.
  bool open(Container container) {
    if (depth_ == 0) {
      top_ = container;
    } else if (depth_ == 1) {
      const Field field = field_at_depth_one();
      if (field != Field::kSkipped) {
        if (!fill(field, Value::kOther, container == Container::kObject ? "map" : "sequence")) return false;
      }
    }
    if (++depth_ > kMaxDepth) return refuse("recursion limit exceeded");
    return true;
  }

  // Only the end of the top container checks completeness. For example, ["u",1] closes with
  // array_index_ 2 and is refused as length 2. A missing username is allowed.
  bool close() {
    if (--depth_ != 0) return true;
    if (top_ == Container::kArray && array_index_ < 3) {
      return refuse(fmt::format("invalid length {}, expected struct Credentials with 3 elements",
                                array_index_));
    }
    if (!have_auth_type_) return refuse("missing field `auth_type`");
    if (!have_auth_data_) return refuse("missing field `auth_data`");
    return true;
  }

  int depth_ = 0;
  Container top_ = Container::kNone;
  std::size_t array_index_ = 0;
  Field field_ = Field::kNone;
  bool have_username_ = false;
  bool have_auth_type_ = false;
  bool have_auth_data_ = false;
  // The last number and string read; fill takes them for the field that the same event fills.
  std::int64_t integer_ = 0;
  bool integer_fits_ = false;
  std::string string_;
  Credentials record_;
  std::optional<std::string> error_;
};

}  // namespace

// Writes all three members: a missing username as null, auth_type as its integer and auth_data in
// base64. These are the names and types the reader accepts.
std::string Credentials::serialize() const {
  return fmt::format(R"({{"username":{},"auth_type":{},"auth_data":"{}"}})",
                     username ? json_string(*username) : "null", static_cast<int>(auth_type),
                     base64_encode(auth_data));
}

Result<Credentials> Credentials::deserialize(std::string_view text) {
  // The reader skips a byte order mark; a stored record has none.
  if (text.starts_with("\xEF\xBB\xBF")) return fail(json_error("expected value at line 1 column 1"));
  CredentialsReader reader;
  // kParseNumbersAsStringsFlag sends every number through RawNumber, which is why Int, Uint,
  // Int64, Uint64 and Double do nothing.
  return reader.finish(read_json_events<rapidjson::kParseNumbersAsStringsFlag>(text, reader));
}

}  // namespace qs
