// Any user (country and catalogue from the first bytes) against any
// restriction and availability lists (the rest, as a track message).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/proto_parse.h"
#include "metadata.pb.h"
#include "metadata/list_conversion.h"
#include "metadata/restriction.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Byte 0: the country's length (0..3); byte 1: the catalogue attribute's
  // length (0..6), 7 for no attribute.
  const std::size_t country_length = std::min<std::size_t>(input[0] & 3, size - 2);
  const bool has_catalogue = (input[1] & 7) != 7;
  const std::size_t catalogue_length =
      has_catalogue ? std::min<std::size_t>(input[1] & 7, size - 2 - country_length) : 0;
  qs::UserData user{std::string(input.substr(2, country_length)), "fuzzer", {}};
  if (has_catalogue) user.user_attributes["catalogue"] = std::string(input.substr(2 + country_length, catalogue_length));

  qs::meta::Track message;
  const std::string_view rest = input.substr(2 + country_length + catalogue_length);
  if (qs::parse_proto(message, std::span(data + (size - rest.size()), rest.size()))) return 0;
  const auto restrictions = qs::convert_list(message.restriction(), &qs::Restriction::from_message);
  const auto availability = qs::try_convert_list(message.availability(), &qs::Availability::from_message);
  if (!availability) return 0;
  (void)qs::available_for_user(user, *availability, restrictions, *qs::Date::from_unix_ms(1'700'000'000'000));
  return 0;
}
