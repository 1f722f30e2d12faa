/*
 * Tests the availability decision on a table of cases at a fixed moment, then the overload that
 * reads the clock, the reason texts, the splitting of country lists and the conversion of both
 * record kinds. Restrictions are built from wire messages through Restriction::from_message, so
 * the cases cover conversion and decision together. Each table row is traced under its name, so a
 * failure names the case.
 */
#include "metadata/restriction.h"

#include <gtest/gtest.h>

#include "testkit/metadata_messages.h"

namespace qs {
namespace {

// Dereferences without checking, so it is only used with times the conversion accepts.
Date at_ms(std::int64_t milliseconds) { return *Date::from_unix_ms(milliseconds); }

const std::int64_t kNowMs = 1'714'564'800'000;  // 2024-05-01 12:00:00 UTC

// An empty optional leaves that message field unset. An empty string sets it, which yields a
// present, empty list. The catalogue names default to "premium" alone.
Restriction premium(std::optional<std::string> allowed, std::optional<std::string> forbidden,
                    std::vector<std::string> catalogues = {"premium"}) {
  meta::Restriction message;
  for (auto& catalogue : catalogues) message.add_catalogue_str(catalogue);
  if (allowed) message.set_countries_allowed(*allowed);
  if (forbidden) message.set_countries_forbidden(*forbidden);
  return Restriction::from_message(message);
}

// A window with no catalogue names, since available_for_user reads only a window's start.
Availability from(std::int64_t milliseconds) { return Availability{{}, at_ms(milliseconds)}; }

// One row: the user's country and attributes, the windows, the restrictions, and the reason
// expected, or nullopt when playable.
struct AvailabilityCase {
  const char* name;
  std::string country;
  UserAttributes attributes;
  std::vector<Availability> windows;
  std::vector<Restriction> restrictions;
  std::optional<UnavailabilityReason> expected;
};

TEST(AvailableForUser, DecidesByWindowsThenTheFirstRestrictionWithCountries) {
  using enum UnavailabilityReason;
  // In "default catalogue is premium" the first restriction names only "free" and is skipped, so
  // the second, with its empty allowed list, gives kNotWhitelisted. In "A without countries, B
  // forbids", A carries no list, so B decides.
  const AvailabilityCase cases[] = {
      {"nothing to check", "SE", {}, {}, {}, std::nullopt},
      {"window starts now", "SE", {}, {from(kNowMs)}, {}, std::nullopt},
      {"window starts a second later", "SE", {}, {from(kNowMs + 1000)}, {}, kEmbargo},
      {"one past, one future window", "SE", {}, {from(kNowMs + 1000), from(kNowMs - 1000)}, {}, std::nullopt},
      {"window catalogues play no part", "SE", {}, {Availability{{"free"}, at_ms(kNowMs)}}, {}, std::nullopt},
      {"embargo before restrictions", "SE", {}, {from(kNowMs + 60000)}, {premium("SE", {})}, kEmbargo},
      {"allowed, on it", "SE", {}, {}, {premium("DKSE", {})}, std::nullopt},
      {"allowed, not on it", "FI", {}, {}, {premium("DKSE", {})}, kNotWhitelisted},
      {"allowed, present and empty", "SE", {}, {}, {premium("", {})}, kNotWhitelisted},
      {"forbidden, on it", "DE", {}, {}, {premium({}, "FRDE")}, kBlacklisted},
      {"forbidden, present and empty", "DE", {}, {}, {premium({}, "")}, std::nullopt},
      {"default catalogue is premium", "SE", {}, {}, {premium("", {}, {"free"}), premium("", {})}, kNotWhitelisted},
      {"catalogue attribute free", "SE", {{"catalogue", "free"}}, {}, {premium("", {})}, std::nullopt},
      {"catalogue attribute free, free listed", "SE", {{"catalogue", "free"}}, {},
       {premium("", {}, {"premium", "free"})}, kNotWhitelisted},
      {"no catalogue strings is skipped", "SE", {}, {}, {premium("", {}, {})}, std::nullopt},
      {"A without countries, B forbids", "DE", {}, {}, {premium({}, {}), premium({}, "DE")}, kBlacklisted},
      {"A allows, B is never read", "SE", {}, {}, {premium("SE", {}), premium({}, "SE")}, std::nullopt},
      {"catalogue strings are case-sensitive", "SE", {}, {}, {premium("", {}, {"Premium"})}, std::nullopt},
      {"country codes are case-sensitive", "se", {}, {}, {premium({}, "SE")}, std::nullopt},
      {"odd-length list drops its last byte", "FI", {}, {}, {premium({}, "SEFIX")}, kBlacklisted},
      {"odd-length list never pairs across codes", "EF", {}, {}, {premium({}, "SEFIX")}, std::nullopt},
      {"odd-length list, the trailing byte", "X", {}, {}, {premium({}, "SEFIX")}, std::nullopt},
      {"a longer country is on no list", "SEF", {}, {}, {premium({}, "SEFI")}, std::nullopt},
      {"no country is on no list", "", {}, {}, {premium("", {})}, kNotWhitelisted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The user is built from the row's country and attributes, and the clock is fixed at kNowMs so
    // that window starts relative to it decide.
    const UserData user{c.country, "someone", c.attributes};
    EXPECT_EQ(available_for_user(user, c.windows, c.restrictions, at_ms(kNowMs)), c.expected);
  }
}

// Relies on the system clock lying between a start of 0 and the large start used for the future
// window.
TEST(AvailableForUser, ReadsTheClockWithoutNow) {
  const UserData user{"SE", "someone", {}};
  const std::vector<Availability> future{from(253'402'300'799'000)};
  // The restriction span is empty, so only the window decides.
  EXPECT_EQ(available_for_user(user, future, {}), UnavailabilityReason::kEmbargo);
  const std::vector<Availability> past{from(0)};
  EXPECT_EQ(available_for_user(user, past, {}), std::nullopt);
}

TEST(UnavailabilityReason, DisplayTexts) {
  using enum UnavailabilityReason;
  EXPECT_EQ(unavailability_reason_text(kBlacklisted), "blacklist present and country on it");
  EXPECT_EQ(unavailability_reason_text(kEmbargo), "available date is in the future");
  EXPECT_EQ(unavailability_reason_text(kNoData), "required data was not present");
  EXPECT_EQ(unavailability_reason_text(kNotWhitelisted), "whitelist present and country not on it");
}

// An odd byte at the end is dropped: "S" gives no code and "SEF" gives only SE. Bytes are copied
// as they are, whatever their values.
TEST(SplitCountryCodes, CutsTwoBytesAtATime) {
  const std::pair<std::string, std::vector<CountryCode>> cases[] = {
      {"", {}},
      {"SEFIDK", {{'S', 'E'}, {'F', 'I'}, {'D', 'K'}}},
      {"S", {}},
      {"SEF", {{'S', 'E'}}},
      {"\xc3\xa9\xc3", {{'\xc3', '\xa9'}}},
  };
  for (const auto& [codes, expected] : cases) EXPECT_EQ(split_country_codes(codes), expected) << codes;
}

TEST(RestrictionRecord, ConvertsEveryField) {
  meta::Restriction message;
  // 5 and -1 lie outside the enumeration and come out as kAd, the last two entries below.
  for (const int catalogue : {0, 1, 2, 3, 4, 5, -1}) message.add_catalogue(catalogue);
  message.add_catalogue_str("premium");
  message.add_catalogue_str("free");
  message.set_countries_allowed("SEFI");
  // The type field is set only to show that the record keeps nothing of it.
  message.set_type(0);
  using enum RestrictionCatalogue;
  EXPECT_EQ(Restriction::from_message(message),
            (Restriction{{kAd, kSubscription, kCatalogueAll, kShuffle, kCommercial, kAd, kAd},
                         {"premium", "free"},
                         std::vector<CountryCode>{{'S', 'E'}, {'F', 'I'}},
                         std::nullopt}));
  // An empty message leaves both lists absent rather than empty.
  EXPECT_EQ(Restriction::from_message({}), (Restriction{{}, {}, std::nullopt, std::nullopt}));
}

TEST(AvailabilityRecord, ConvertsItsStart) {
  meta::Availability message;
  message.add_catalogue_str("premium");
  // No start set gives the year-0 date noted in the header.
  EXPECT_EQ(Availability::from_message(message),
            (Availability{{"premium"}, *Date::from_calendar(0, 1, 1, 0, 0)}));

  *message.mutable_start() = testkit::date(2024, 2, 29, 23, 59);
  // A leap day is accepted.
  EXPECT_EQ(Availability::from_message(message)->start, *Date::from_calendar(2024, 2, 29, 23, 59));

  *message.mutable_start() = testkit::date(2023, 13, 1);
  // Month 13 is refused, and the error kind and text come straight from the date conversion.
  const auto refused = Availability::from_message(message);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::kOutOfRange);
  EXPECT_EQ(refused.error().error().text(), "month was not in range");
}

}  // namespace
}  // namespace qs
