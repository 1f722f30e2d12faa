#include "base/json_reader.h"

#include <charconv>

#include <fmt/format.h>
#include <rapidjson/error/en.h>

#include "base/utf8_check.h"

namespace qs {

namespace json_detail {

std::string_view without_byte_order_mark(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

std::size_t invalid_utf8_at(std::string_view text) {
  const std::size_t valid = utf8_valid_prefix(text);
  return valid == text.size() ? std::string_view::npos : valid;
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
  if (const std::size_t invalid = json_detail::invalid_utf8_at(text); invalid != std::string_view::npos) {
    return rapidjson::ParseResult(rapidjson::kParseErrorStringInvalidEncoding, invalid);
  }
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
