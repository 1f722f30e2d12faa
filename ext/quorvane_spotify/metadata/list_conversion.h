// Repeated message fields into lists of records, in message order.
//
// A fallible conversion stops at the first element that fails: its error is
// the result of the whole list and no partial list remains.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <google/protobuf/repeated_field.h>
#include <google/protobuf/repeated_ptr_field.h>

#include "base/error.h"
#include "session/ids/spotify_uri.h"

namespace qs {

template <typename Message, typename Convert>
auto convert_list(const google::protobuf::RepeatedPtrField<Message>& messages, Convert convert) {
  std::vector<std::invoke_result_t<Convert, const Message&>> records;
  records.reserve(static_cast<std::size_t>(messages.size()));
  for (const Message& message : messages) records.push_back(convert(message));
  return records;
}

// An element of a repeated field as the field was passed: the elements of a
// field the caller gives up (an rvalue) are handed on as rvalues, so that
// their conversion can move their texts out instead of copying them.
template <typename Field, typename Message>
decltype(auto) pass_element(Message& message) {
  if constexpr (std::is_lvalue_reference_v<Field>) {
    return static_cast<const Message&>(message);
  } else {
    return std::move(message);
  }
}

template <typename Field, typename Convert, typename Message = typename std::remove_cvref_t<Field>::value_type,
          typename Record = typename std::invoke_result_t<
              Convert, decltype(pass_element<Field>(std::declval<Message&>()))>::value_type>
Result<std::vector<Record>> try_convert_list(Field&& messages, Convert convert) {
  std::vector<Record> records;
  records.reserve(static_cast<std::size_t>(messages.size()));
  for (auto& message : messages) {
    // Unwrapped by hand: records are large, and each move through an unwrapping
    // temporary costs as much as their conversion.
    auto record = convert(pass_element<Field>(message));
    if (!record) return fail(std::move(record).error());
    records.push_back(std::move(*record));
  }
  return records;
}

// A sub-message of a message the caller gives up, converted by rvalue: the
// field when it is set, else an empty message, so that an unset field is
// never allocated only to be read.
template <typename Message, typename Convert>
auto convert_sub_message(Message* set_field, Convert convert) {
  if (set_field != nullptr) return convert(std::move(*set_field));
  return convert(Message());
}

// A received repeated text field (bytes on the wire) as owned strings.
inline std::vector<std::string> copy_texts(const google::protobuf::RepeatedPtrField<std::string>& texts) {
  return {texts.begin(), texts.end()};
}

// An optional bytes field as the id constructors take it: absent, or its bytes.
inline std::optional<std::string_view> optional_bytes(bool present, const std::string& bytes) {
  return present ? std::optional<std::string_view>(bytes) : std::nullopt;
}

// The gid of a record message (present and exactly 16 bytes) as a URI of `kind`.
template <typename Message>
Result<SpotifyUri> uri_from_gid(SpotifyUriKind kind, const Message& message) {
  return SpotifyUri::from_gid(kind, optional_bytes(message.has_gid(), message.gid()));
}

// The gids of embedded record messages as URIs of `kind`; nothing else of
// the messages is read.
template <typename Message>
Result<std::vector<SpotifyUri>> uris_from_gids(SpotifyUriKind kind,
                                               const google::protobuf::RepeatedPtrField<Message>& messages) {
  return try_convert_list(messages, [kind](const Message& message) { return uri_from_gid(kind, message); });
}

}  // namespace qs
