#include "base/json_reader.h"

#include <charconv>
#include <optional>

#include <fmt/format.h>
#include <rapidjson/error/en.h>

#include "base/utf8_check.h"

namespace qs {

namespace {

constexpr std::size_t kUnicodeEscapeLength = 6;  // \uXXXX

// The UTF-16 unit that a \uXXXX escape at `at` stands for, or none.
std::optional<unsigned> escaped_unit(std::string_view text, std::size_t at) {
  if (at > text.size() || text.size() - at < kUnicodeEscapeLength) return std::nullopt;
  if (text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  const char* digits = text.data() + at + 2;
  unsigned unit = 0;
  const auto [end, failure] = std::from_chars(digits, digits + 4, unit, 16);
  if (failure != std::errc() || end != digits + 4) return std::nullopt;
  return unit;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The offset of the first surrogate escape that is not half of a pair, or
// npos. Escapes are paired off from the start of the text: a JSON text holds
// backslashes only in strings, where they read that way.
std::size_t unpaired_surrogate_at(std::string_view text) {
  for (std::size_t at = text.find('\\'); at != std::string_view::npos;) {
    std::size_t next = at + 2;  // past a short escape such as \\ or \"
    if (const std::optional<unsigned> unit = escaped_unit(text, at)) {
      next = at + kUnicodeEscapeLength;
      if (is_low_surrogate(*unit)) return at;
      if (is_high_surrogate(*unit)) {
        const std::optional<unsigned> low = escaped_unit(text, next);
        if (!low || !is_low_surrogate(*low)) return at;
        next += kUnicodeEscapeLength;
      }
    }
    at = text.find('\\', next);
  }
  return std::string_view::npos;
}

}  // namespace

namespace json_detail {

std::string_view without_byte_order_mark(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

rapidjson::ParseResult check_encoding(std::string_view text) {
  if (const std::size_t valid = utf8_valid_prefix(text); valid != text.size()) {
    return rapidjson::ParseResult(rapidjson::kParseErrorStringInvalidEncoding, valid);
  }
  if (const std::size_t unpaired = unpaired_surrogate_at(text); unpaired != std::string_view::npos) {
    return rapidjson::ParseResult(rapidjson::kParseErrorStringUnicodeSurrogateInvalid, unpaired);
  }
  return {};
}

// The reader takes a NUL byte for the end of the text, so one after a complete
// value would pass unseen; no JSON text holds one.
rapidjson::ParseResult refuse_nul(rapidjson::ParseResult result, std::string_view text) {
  if (result.IsError()) return result;
  const std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return result;
  return rapidjson::ParseResult(rapidjson::kParseErrorDocumentRootNotSingular, nul);
}

}  // namespace json_detail

rapidjson::ParseResult read_json(JsonDocument& document, std::string_view text) {
  text = json_detail::without_byte_order_mark(text);
  if (const auto refused = json_detail::check_encoding(text); refused.IsError()) return refused;
  document.Parse<kJsonReadFlags>(text.data(), text.size());
  return json_detail::refuse_nul(static_cast<rapidjson::ParseResult>(document), text);
}

std::string json_failure_text(rapidjson::ParseResult result) {
  return fmt::format("syntax error at byte {}: {}", result.Offset(), rapidjson::GetParseError_En(result.Code()));
}

const JsonNode* json_member(const JsonNode& object, std::string_view name) {
  if (!object.IsObject()) return nullptr;
  for (auto member = object.MemberEnd(); member != object.MemberBegin();) {
    --member;
    if (json_string_view(member->name) == name) return &member->value;
  }
  return nullptr;
}

const JsonNode* json_at(const JsonNode& value, std::string_view path) {
  const JsonNode* node = &value;
  while (!path.empty()) {
    path.remove_prefix(1);  // the '/'
    const std::size_t end = path.find('/');
    const std::string_view token = path.substr(0, end);
    path = end == std::string_view::npos ? std::string_view() : path.substr(end);
    if (node->IsObject()) {
      node = json_member(*node, token);
    } else if (node->IsArray()) {
      // An index is decimal digits without a leading zero.
      if (token.empty() || (token.size() > 1 && token[0] == '0')) return nullptr;
      rapidjson::SizeType index = 0;
      const auto [end_of_digits, failure] = std::from_chars(token.data(), token.data() + token.size(), index);
      if (failure != std::errc() || end_of_digits != token.data() + token.size() || index >= node->Size()) {
        return nullptr;
      }
      node = &(*node)[index];
    } else {
      return nullptr;
    }
    if (node == nullptr) return nullptr;
  }
  return node;
}

}  // namespace qs
