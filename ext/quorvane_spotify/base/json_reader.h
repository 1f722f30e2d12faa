// Reading JSON texts that come from outside (service answers, stored
// records): strict JSON in UTF-8, parsed without recursion so that no depth of
// nesting can exhaust the stack. A leading byte order mark is skipped. Strings
// read out are UTF-8 too: a \u escape of a UTF-16 surrogate that is not half
// of a pair is refused, as an encoded surrogate is.
// Objects may repeat a name; `json_member` gives the last, as a reader that
// keeps one value per name would.
#pragma once

#include <string>
#include <string_view>

#include <rapidjson/document.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace qs {

using JsonDocument = rapidjson::Document;
using JsonNode = rapidjson::Value;

// UTF-8 is checked over the whole text before the parse (faster than the
// reader's own check, and the same: outside strings only ASCII is JSON).
inline constexpr unsigned kJsonReadFlags = rapidjson::kParseIterativeFlag;

namespace json_detail {
std::string_view without_byte_order_mark(std::string_view text);
// Before the parse: bytes that are no UTF-8, and surrogate escapes that are
// not a pair, which the reader would write out as bytes that are no UTF-8
// (it refuses only a lone high one). The error at the first, else success.
[[nodiscard]] rapidjson::ParseResult check_encoding(std::string_view text);
[[nodiscard]] rapidjson::ParseResult refuse_nul(rapidjson::ParseResult result, std::string_view text);
}  // namespace json_detail

// Parses `text` into `document`; the result converts to false when `text` is
// no JSON.
[[nodiscard]] rapidjson::ParseResult read_json(JsonDocument& document, std::string_view text);

// Feeds `text` to `handler` event by event (RapidJSON's Handler concept);
// ExtraFlags adds reader options such as numbers as their text.
template <unsigned ExtraFlags = 0, typename Handler>
[[nodiscard]] rapidjson::ParseResult read_json_events(std::string_view text, Handler& handler) {
  text = json_detail::without_byte_order_mark(text);
  if (const auto refused = json_detail::check_encoding(text); refused.IsError()) return refused;
  rapidjson::MemoryStream bytes(text.data(), text.size());
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(bytes);
  rapidjson::Reader reader;
  return json_detail::refuse_nul(reader.Parse<kJsonReadFlags | ExtraFlags>(stream, handler), text);
}

// "syntax error at byte N: <reason>" for a failed read.
std::string json_failure_text(rapidjson::ParseResult result);

// The value of `object`'s last member called `name`; null when `object` is no
// object or has none.
const JsonNode* json_member(const JsonNode& object, std::string_view name);

// The value at `path` ("/a/0/b": member names, and indexes into arrays), or
// null when something on the way is missing or of another type.
const JsonNode* json_at(const JsonNode& value, std::string_view path);

inline std::string_view json_string_view(const JsonNode& string) {
  return {string.GetString(), string.GetStringLength()};
}

}  // namespace qs
