// Reading object tokens and finding one by its id.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/voice_layer.h"

namespace quorvane::bridge {

// A text the engine returned, when usable: present and terminated within
// kMaxTokenTextUnits units.
std::optional<std::u16string> UsableText(SapiText text);

// Each reader returns the empty text when a call fails or the text is unusable.
std::u16string ReadTokenId(ObjectToken& token);
// `value_name` empty reads the key's default value.
std::u16string ReadTokenString(DataKey& key, std::u16string_view value_name);
// A value of the token's "Attributes" subkey.
std::u16string ReadTokenAttribute(ObjectToken& token, std::u16string_view value_name);

// Equal length, and equal unit by unit after upper-casing each UTF-16 unit.
bool OrdinalEqualIgnoreCase(std::u16string_view a, std::u16string_view b);

// The token of `category_path` whose id equals `id`, letter case ignored.
// kENotFound when none has it; a failing engine call returns its status.
// A token whose id cannot be read never matches, not even an empty id.
HResult FindTokenById(SpeechEngine& engine, std::u16string_view category_path,
                      std::u16string_view id, std::unique_ptr<ObjectToken>& found);

}  // namespace quorvane::bridge
