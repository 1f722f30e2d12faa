/*
 * Reads ids and string values from object tokens, turning absent or unterminated texts into empty
 * ones, and finds a token by id with a case-insensitive ordinal compare. FindTokenById creates a
 * category, selects its path, enumerates its tokens and stops at the first readable id that
 * matches.
 */
#include "core/token_search.h"

#include <cwctype>

namespace quorvane::bridge {

std::optional<std::u16string> UsableText(SapiText text) {
  // A text of exactly kMaxTokenTextUnits units means the layer found no terminator, so the >= test
  // drops it along with anything longer.
  if (!text || text->size() >= kMaxTokenTextUnits) return std::nullopt;
  return std::move(*text);
}

std::u16string ReadTokenId(ObjectToken& token) {
  SapiText id;
  if (Failed(token.GetId(id))) return {};
  return UsableText(std::move(id)).value_or(std::u16string());
}

std::u16string ReadTokenString(DataKey& key, std::u16string_view value_name) {
  SapiText value;
  if (Failed(key.GetStringValue(value_name, value))) return {};
  return UsableText(std::move(value)).value_or(std::u16string());
}

std::u16string ReadTokenAttribute(ObjectToken& token, std::u16string_view value_name) {
  std::unique_ptr<DataKey> attributes;
  if (Failed(token.OpenKey(kAttributesKey, attributes)) || !attributes) return {};
  return ReadTokenString(*attributes, value_name);
}

bool OrdinalEqualIgnoreCase(std::u16string_view a, std::u16string_view b) {
  // A length difference decides the result at once, because upper-casing here never changes how
  // many units there are.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    // Unit by unit, as an ordinal compare does: surrogates are left as they are.
    auto upper = [](char16_t unit) {
      return unit >= 0xD800 && unit <= 0xDFFF ? static_cast<wint_t>(unit)
                                              : std::towupper(static_cast<wint_t>(unit));
    };
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

HResult FindTokenById(SpeechEngine& engine, std::u16string_view category_path,
                      std::u16string_view id, std::unique_ptr<ObjectToken>& found) {
  std::unique_ptr<TokenCategory> category;
  if (HResult status = engine.CreateTokenCategory(category); Failed(status)) return status;
  if (HResult status = category->SetId(category_path); Failed(status)) return status;
  std::unique_ptr<TokenEnumerator> tokens;
  if (HResult status = category->EnumTokens(tokens); Failed(status)) return status;
  while (true) {
    std::unique_ptr<ObjectToken> token;
    HResult status = tokens->Next(token);
    if (Failed(status)) return status;
    // kSFalse marks the end of the enumeration, and an empty token ends the search the same way,
    // as kENotFound.
    if (status == kSFalse || !token) return kENotFound;
    std::u16string token_id = ReadTokenId(*token);
    // The empty check keeps an unreadable id, which is read as empty, from matching.
    if (!token_id.empty() && OrdinalEqualIgnoreCase(token_id, id)) {
      found = std::move(token);
      return kSOk;
    }
  }
}

}  // namespace quorvane::bridge
