// Restrictions and availability windows of catalogue records, and the one
// decision built on them: may the signed-in user play the item.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/user_data.h"
#include "metadata.pb.h"
#include "session/ids/date.h"

namespace qs {

// Wire and record values are the same; a wire value outside 0..4 reads kAd.
enum class RestrictionCatalogue : std::uint8_t {
  kAd = 0,
  kSubscription = 1,
  kCatalogueAll = 2,
  kShuffle = 3,
  kCommercial = 4,
};

// A country code as the service writes them: two bytes, such as "SE". Kept
// inline, since one restriction may list every country there is.
using CountryCode = std::array<char, 2>;

struct Restriction {
  std::vector<RestrictionCatalogue> catalogues;
  std::vector<std::string> catalogue_strs;
  // At most one list is present. A present, empty list decides differently
  // from an absent one (see available_for_user).
  std::optional<std::vector<CountryCode>> countries_allowed;
  std::optional<std::vector<CountryCode>> countries_forbidden;

  // Cannot fail.
  static Restriction from_message(const meta::Restriction& message);
  bool operator==(const Restriction&) const = default;
};

struct Availability {
  std::vector<std::string> catalogue_strs;
  Date start;  // an absent start is 0000-01-01 00:00 UTC

  // Fails only through `start`: OutOfRange "<part> was not in range".
  static Result<Availability> from_message(const meta::Availability& message);
  bool operator==(const Availability&) const = default;
};

enum class UnavailabilityReason : std::uint8_t {
  kBlacklisted = 0,
  kEmbargo = 1,
  kNoData = 2,
  kNotWhitelisted = 3,
};

// "blacklist present and country on it" and the like.
std::string_view unavailability_reason_text(UnavailabilityReason reason);

// Consecutive two-byte codes: "SEFIDK" gives SE, FI, DK. A trailing odd byte
// is dropped (the service sends two-letter codes only).
std::vector<CountryCode> split_country_codes(std::string_view codes);

// Nothing when the user may play the item, else why not. The first
// availability window that has started lets it pass; the first restriction
// of the user's catalogue ("premium" unless the user attribute "catalogue"
// says otherwise) that carries a country list decides.
std::optional<UnavailabilityReason> available_for_user(const UserData& user,
                                                       std::span<const Availability> availability,
                                                       std::span<const Restriction> restrictions,
                                                       const Date& now);
// The same at the system clock's current time.
std::optional<UnavailabilityReason> available_for_user(const UserData& user,
                                                       std::span<const Availability> availability,
                                                       std::span<const Restriction> restrictions);

}  // namespace qs
