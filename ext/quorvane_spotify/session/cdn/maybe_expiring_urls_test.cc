/*
 * Tests MaybeExpiringUrls::from_storage_resolve. It covers each expiry layout, the edges of what a
 * Date can hold, and the exact warning records for unreadable expiries. It also checks that an
 * empty resolved_file_id leaves every URL non-expiring with no log, that result 1 or 3 is refused
 * before any URL is read, and that a single malformed URL fails the whole answer whether or not
 * expiries are read.
 */
#include "session/cdn/maybe_expiring_urls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/log_capture.h"

namespace qs {
namespace {

// Must equal kCdnUrlLogTarget, since records are compared by target.
constexpr std::string_view kTarget = "brackmoor_core::cdn_url";

// An empty `file_id` leaves the field unset, so expiries are not read.
storage::StorageResolveAnswer answer(int result, std::vector<std::string> urls, std::string file_id) {
  storage::StorageResolveAnswer message;
  message.set_result(result);
  for (auto& url : urls) message.add_download_urls(std::move(url));
  if (!file_id.empty()) message.set_resolved_file_id(std::move(file_id));
  return message;
}

// Dereferences unchecked, so it is only for valid calendar values.
Date utc(int year, int month, int day, int hour, int minute, int second) {
  return *Date::from_calendar(year, month, day, hour, minute, second);
}

// 1700000000 s after the epoch is 2023-11-14 22:13:20 UTC; five minutes earlier:
const Date kGivenUp = utc(2023, 11, 14, 22, 8, 20);

// An empty warning means no record at all; otherwise exactly one Warn record with that message.
struct ExpiryCase {
  std::string url;
  std::optional<Date> expiry;
  std::string warning;  // empty: no log line
};

// Form decoding turns '+' into a space, so "verify=+1700000000" fails to parse while "%2B" decodes
// to a '+' that parses. The raw query is not decoded, so "?+1700000000" parses. libcurl leaves the
// fragment out of the query, so the '_' in "#frag_x" is never seen.
TEST(MaybeExpiringUrls, ReadsTheExpiryOfEachLayout) {
  // "__token__" is tried before "Expires" whatever their positions, so 5 s wins: 5000 - 300000 =
  // -295000 ms, which is 23:55:05 on 1969-12-31. "-1" gives -301000 ms, which is 23:54:59. The
  // earliest instant stays put through the clamp, and one second earlier is rejected before the
  // margin is subtracted.
  const ExpiryCase cases[] = {
      // The four layouts, and the raw query with and without a signature.
      {"https://cdn.test/a?verify=1700000000-x", kGivenUp, ""},
      {"https://cdn.test/a?__token__=exp=1700000000~x", kGivenUp, ""},
      {"https://cdn.test/a?__token__=st=5~exp=1700000000", kGivenUp, ""},
      {"https://cdn.test/a?Expires=1700000000~x", kGivenUp, ""},
      {"https://cdn.test/a?1700000000_x", kGivenUp, ""},
      {"https://cdn.test/a?1700000000", kGivenUp, ""},
      // Parameters are form-decoded; the raw query is not; the fragment is no part of it.
      {"https://cdn.test/a?__token__=st%3D5~exp%3D1700000000~hmac%3Dab", kGivenUp, ""},
      {"https://cdn.test/a?verify=%2B1700000000-x", kGivenUp, ""},
      {"https://cdn.test/a?verify=+1700000000-x", std::nullopt,
       "Cannot parse CDN URL expiry timestamp ' 1700000000' from 'https://cdn.test/a?verify=+1700000000-x'"},
      {"https://cdn.test/a?1700000000#frag_x", kGivenUp, ""},
      // The first pair with a key wins; the layouts are tried in order, not by position.
      {"https://cdn.test/a?verify=1700000000-a&verify=5-b", kGivenUp, ""},
      {"https://cdn.test/a?Expires=5~x&verify=1700000000-x", kGivenUp, ""},
      {"https://cdn.test/a?x=1&Expires=1700000000~y&__token__=exp=5", utc(1969, 12, 31, 23, 55, 5), ""},
      // Signs, and the edges of what a date can hold.
      {"https://cdn.test/a?+1700000000", kGivenUp, ""},
      {"https://cdn.test/a?-1", utc(1969, 12, 31, 23, 54, 59), ""},
      {"https://cdn.test/a?9300000000000000", std::nullopt, ""},
      {"https://cdn.test/a?300000000000", std::nullopt, ""},
      {"https://cdn.test/a?253402300799", utc(9999, 12, 31, 23, 54, 59), ""},
      {"https://cdn.test/a?-377705116800", utc(-9999, 1, 1, 0, 0, 0), ""},
      {"https://cdn.test/a?-377705116801", std::nullopt, ""},
      // No expiry to be found, or none that reads as a number.
      {"https://cdn.test/a", std::nullopt, "Unknown CDN URL format: https://cdn.test/a"},
      {"https://cdn.test/a?verify=1700000000", std::nullopt,
       "Unknown CDN URL format: https://cdn.test/a?verify=1700000000"},
      {"https://cdn.test/a?Expires=1700000000", std::nullopt,
       "Unknown CDN URL format: https://cdn.test/a?Expires=1700000000"},
      {"https://cdn.test/a?__token__=st=5~hmac=1", std::nullopt,
       "Unknown CDN URL format: https://cdn.test/a?__token__=st=5~hmac=1"},
      {"https://cdn.test/a?abc_def", std::nullopt,
       "Cannot parse CDN URL expiry timestamp 'abc' from 'https://cdn.test/a?abc_def'"},
      {"https://cdn.test/a?-", std::nullopt, "Cannot parse CDN URL expiry timestamp '-' from 'https://cdn.test/a?-'"},
      {"https://cdn.test/a?9223372036854775808", std::nullopt,
       "Cannot parse CDN URL expiry timestamp '9223372036854775808' from 'https://cdn.test/a?9223372036854775808'"},
  };
  // Each case gets its own capture, so a warning is tied to its URL.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    testkit::LogCapture capture;
    // A non-empty file id, so the expiry is read.
    auto urls = MaybeExpiringUrls::from_storage_resolve(answer(0, {c.url}, "\x01"));
    ASSERT_TRUE(urls.has_value()) << urls.error().diagnostic();
    ASSERT_EQ(urls->size(), 1u);
    EXPECT_EQ((*urls)[0].url, c.url);
    EXPECT_EQ((*urls)[0].expiry, c.expiry);
    const std::vector<testkit::LogRecord> expected_log =
        c.warning.empty() ? std::vector<testkit::LogRecord>{}
                          : std::vector<testkit::LogRecord>{{LogLevel::kWarn, std::string(kTarget), c.warning}};
    // Compares whole records, so any extra line fails.
    EXPECT_EQ(capture.records(), expected_log);
  }
}

// Any result other than 1 or 3 is accepted, including 2, 7 and -1. Without a file id, "abc_def"
// produces no parse warning because no expiry is read.
TEST(MaybeExpiringUrls, WithoutAFileIdNoUrlExpiresAndNothingIsLogged) {
  testkit::LogCapture capture;
  for (const int result : {0, 2, 7, -1}) {
    SCOPED_TRACE(result);
    auto urls = MaybeExpiringUrls::from_storage_resolve(
        answer(result, {"https://cdn.test/a?verify=1700000000-x", "https://cdn.test/b?abc_def"}, ""));
    ASSERT_TRUE(urls.has_value()) << urls.error().diagnostic();
    const MaybeExpiringUrls expected = {{"https://cdn.test/a?verify=1700000000-x", std::nullopt},
                                        {"https://cdn.test/b?abc_def", std::nullopt}};
    EXPECT_EQ(*urls, expected);
  }
  // An empty URL list is not an error at this stage; "no URLs resolved" comes only from
  // CdnUrl::try_get_url.
  auto none = MaybeExpiringUrls::from_storage_resolve(answer(0, {}, "\x01"));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(capture.records().empty());
}

TEST(MaybeExpiringUrls, AnswerNotForTheCdnIsRefusedBeforeAnyUrl) {
  testkit::LogCapture capture;
  for (const int result : {1, 3}) {
    SCOPED_TRACE(result);
    // "no url" would fail parsing, but the result check runs first.
    auto urls = MaybeExpiringUrls::from_storage_resolve(answer(result, {"https://cdn.test/a", "no url"}, "\x01"));
    ASSERT_FALSE(urls.has_value());
    EXPECT_EQ(urls.error().kind(), ErrorKind::kUnavailable);
    EXPECT_EQ(urls.error().error().text(), "resolved storage is not for CDN");
  }
  EXPECT_TRUE(capture.records().empty());
}

TEST(MaybeExpiringUrls, OneUnparsableUrlFailsTheWholeAnswer) {
  // These are refused for an empty URL, a missing scheme, a space, an out-of-range port, and an
  // embedded NUL that is caught before libcurl sees the URL.
  const std::string cases[] = {"", "cdn.test/a?1700000000", "https://cdn.test/a b", "https://cdn.test:99999/a",
                               std::string("https://cdn.test/a") + '\0' + "?1"};
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad);
    // Both file ids, so parse failures do not depend on whether expiries are read.
    for (const char* file_id : {"", "\x01"}) {
      auto urls = MaybeExpiringUrls::from_storage_resolve(answer(0, {"https://cdn.test/ok", bad}, file_id));
      ASSERT_FALSE(urls.has_value());
      EXPECT_EQ(urls.error().kind(), ErrorKind::kFailedPrecondition);
    }
  }
}

}  // namespace
}  // namespace qs
