/*
 * Turns decoded restriction and availability messages into records, then decides from them whether
 * one user may play an item. from_message copies the wire catalogue numbers, catalogue names and
 * whichever country list the message holds, splitting the list into two-byte codes.
 * available_for_user first checks the availability windows against a given time, then walks the
 * restrictions in order for the user's catalogue. The two overloads differ only in where the
 * current time comes from.
 */
#include "metadata/restriction.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "metadata/list_conversion.h"
#include "metadata/message_date.h"

namespace qs {
namespace {

RestrictionCatalogue catalogue_from_wire(std::int32_t value) {
  // Any value outside the enumeration, such as 5, 9 or -1, reads as kAd rather than failing, so
  // conversion never refuses a message.
  return value >= 0 && value <= 4 ? static_cast<RestrictionCatalogue>(value) : RestrictionCatalogue::kAd;
}

// Exact, case-sensitive comparison: "Premium" does not match "premium".
bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// A country of any other length is on no list.
bool contains(const std::vector<CountryCode>& list, std::string_view country) {
  // The length check comes first, so a code such as "SEF" or "" is never cut down to a pair that
  // might match.
  return country.size() == 2 && std::find(list.begin(), list.end(), CountryCode{country[0], country[1]}) != list.end();
}

}  // namespace

Restriction Restriction::from_message(const meta::Restriction& message) {
  Restriction restriction;
  // Reserving once avoids regrowth, since every wire value yields exactly one record value.
  restriction.catalogues.reserve(static_cast<std::size_t>(message.catalogue_size()));
  for (std::int32_t value : message.catalogue()) restriction.catalogues.push_back(catalogue_from_wire(value));
  restriction.catalogue_strs = copy_texts(message.catalogue_str());
  // The one-of keeps whichever member came last on the wire.
  if (message.has_countries_allowed()) {
    // A present but empty string still sets the optional to an empty list, and available_for_user
    // treats that differently from an absent list.
    restriction.countries_allowed = split_country_codes(message.countries_allowed());
  } else if (message.has_countries_forbidden()) {
    restriction.countries_forbidden = split_country_codes(message.countries_forbidden());
  }
  return restriction;
}

Result<Availability> Availability::from_message(const meta::Availability& message) {
  // A start outside its range returns the date error here, before the record is built.
  Date start = QS_TRY(date_from_message(message.start()));
  return Availability{copy_texts(message.catalogue_str()), start};
}

std::string_view unavailability_reason_text(UnavailabilityReason reason) {
  switch (reason) {
    case UnavailabilityReason::kBlacklisted: return "blacklist present and country on it";
    case UnavailabilityReason::kEmbargo: return "available date is in the future";
    case UnavailabilityReason::kNoData: return "required data was not present";
    case UnavailabilityReason::kNotWhitelisted: return "whitelist present and country not on it";
  }
  // Reached only by a value outside the four enumerators.
  return "";
}

std::vector<CountryCode> split_country_codes(std::string_view codes) {
  static_assert(sizeof(CountryCode) == 2 && std::is_trivially_copyable_v<CountryCode>);
  // The codes lie back to back, so the whole pairs copy as one block.
  std::vector<CountryCode> list(codes.size() / 2);
  // The guard keeps memcpy from being handed the pointer of an empty vector. "SEFIX" sizes the
  // list at 5 / 2 = 2 and copies 4 bytes, giving SE and FI.
  if (!list.empty()) std::memcpy(list.data(), codes.data(), list.size() * sizeof(CountryCode));
  return list;
}

std::optional<UnavailabilityReason> available_for_user(const UserData& user,
                                                       std::span<const Availability> availability,
                                                       std::span<const Restriction> restrictions,
                                                       const Date& now) {
  // An empty window list never embargoes. With windows at now + 1000 ms and now - 1000 ms, the
  // second has started, so the item passes on to the restrictions.
  if (!availability.empty() &&
      std::none_of(availability.begin(), availability.end(),
                   [&now](const Availability& window) { return window.start <= now; })) {
    return UnavailabilityReason::kEmbargo;
  }
  const auto attribute = user.user_attributes.find("catalogue");
  const std::string_view catalogue =
      attribute != user.user_attributes.end() ? std::string_view(attribute->second) : "premium";
  for (const Restriction& restriction : restrictions) {
    // A restriction that does not name the user's catalogue, including one with no catalogue names
    // at all, plays no part.
    if (!contains(restriction.catalogue_strs, catalogue)) continue;
    // Any present allowed list decides, even an empty one, which lets no country through. Later
    // restrictions are then never read.
    if (restriction.countries_allowed) {
      if (contains(*restriction.countries_allowed, user.country)) return std::nullopt;
      return UnavailabilityReason::kNotWhitelisted;
    }
    // A restriction with neither list falls through to the next one.
    if (restriction.countries_forbidden) {
      if (contains(*restriction.countries_forbidden, user.country)) return UnavailabilityReason::kBlacklisted;
      return std::nullopt;
    }
  }
  // No restriction for this catalogue carried a country list, so nothing forbids playing.
  return std::nullopt;
}

std::optional<UnavailabilityReason> available_for_user(const UserData& user,
                                                       std::span<const Availability> availability,
                                                       std::span<const Restriction> restrictions) {
  return available_for_user(user, availability, restrictions, Date::now());
}

}  // namespace qs
