/*
 * Tests CdnUrl. try_get_url keeps only URLs whose expiry lies strictly after a given time and
 * keeps them in list order. An empty list and an all-expired list give different errors and log
 * nothing. The debug form is checked, and resolve_audio is driven against a fake service with
 * routes that succeed, are not for the CDN, do not parse, or are refused.
 */
#include "session/cdn/cdn_url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/fake_spclient.h"
#include "testkit/log_capture.h"
#include "testkit/session_fixture.h"

namespace qs {
namespace {

using Urls = std::vector<std::string>;

// Dereferences unchecked, so it is only for instants a Date can hold.
Date at_ms(std::int64_t milliseconds) { return *Date::from_unix_ms(milliseconds); }

// The give-up instant that cdn_url_expiry derives for a URL naming 1700000000 s: 1700000000000 ms
// less the 300000 ms margin.
constexpr std::int64_t kExpiry = 1'700'000'000'000 - 300'000;

// A two-byte raw id; the debug-form test shows it printed padded with zeros to 40 hex digits.
CdnUrl cdn(MaybeExpiringUrls urls) { return CdnUrl{FileId::from_raw(std::string_view("\x01\x02")), std::move(urls)}; }

TEST(CdnUrl, GivesTheUrlsNotYetExpiredInListOrder) {
  const CdnUrl mixed = cdn({{"https://cdn.test/never", std::nullopt},
                            {"https://cdn.test/early", at_ms(kExpiry - 60'000)},
                            {"https://cdn.test/late", at_ms(kExpiry)}});
  // The boundary is strict. At kExpiry - 60000 "early" is already dropped, because its expiry
  // equals now. "late" stays until now reaches kExpiry itself.
  const struct {
    std::int64_t now;
    Urls usable;
  } cases[] = {
      {kExpiry - 60'001, {"https://cdn.test/never", "https://cdn.test/early", "https://cdn.test/late"}},
      {kExpiry - 60'000, {"https://cdn.test/never", "https://cdn.test/late"}},
      {kExpiry - 1, {"https://cdn.test/never", "https://cdn.test/late"}},
      {kExpiry, {"https://cdn.test/never"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    auto usable = mixed.try_get_url(at_ms(c.now));
    ASSERT_TRUE(usable.has_value());
    EXPECT_EQ(*usable, c.usable);
  }
  // The overload that reads the clock still returns every URL that has no expiry.
  auto never = cdn({{"https://cdn.test/a", std::nullopt}, {"https://cdn.test/b", std::nullopt}}).try_get_url();
  ASSERT_TRUE(never.has_value());
  EXPECT_EQ(*never, (Urls{"https://cdn.test/a", "https://cdn.test/b"}));
}

// An empty list gives Unavailable even at time 0. Once any URL exists and none is usable, the
// error is DeadlineExceeded, including when now equals the expiry exactly.
TEST(CdnUrl, ReportsNoUrlsAndAllExpiredWithoutLogging) {
  testkit::LogCapture capture;
  const struct {
    const char* name;
    CdnUrl cdn;
    Date now;
    ErrorKind kind;
    const char* text;
  } cases[] = {
      {"none resolved", cdn({}), at_ms(0), ErrorKind::kUnavailable, "no URLs resolved"},
      {"exactly at the expiry", cdn({{"https://cdn.test/a", at_ms(kExpiry)}}), at_ms(kExpiry),
       ErrorKind::kDeadlineExceeded, "all URLs expired"},
      {"every one past", cdn({{"https://cdn.test/a", at_ms(5)}, {"https://cdn.test/b", at_ms(6)}}), at_ms(kExpiry),
       ErrorKind::kDeadlineExceeded, "all URLs expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto usable = c.cdn.try_get_url(c.now);
    ASSERT_FALSE(usable.has_value());
    EXPECT_EQ(usable.error().kind(), c.kind);
    EXPECT_EQ(usable.error().error().text(), c.text);
  }
  auto unresolved = cdn({}).try_get_url();
  ASSERT_FALSE(unresolved.has_value());
  EXPECT_EQ(unresolved.error().error().text(), "no URLs resolved");
  // One capture spans every case above, so no call may log.
  EXPECT_TRUE(capture.records().empty());
}

TEST(CdnUrl, DebugFormNamesTheFileAndEveryUrl) {
  // The expiry prints as 22:08:20, the give-up instant, not the 22:13:20 named by the URL.
  const CdnUrl value = cdn({{"https://cdn.test/a?1700000000", at_ms(kExpiry)}, {"https://cdn.test/b", std::nullopt}});
  EXPECT_EQ(value.diagnostic(),
            "CdnUrl { file_id: FileId(\"0102000000000000000000000000000000000000\"), urls: MaybeExpiringUrls(["
            "MaybeExpiringUrl(\"https://cdn.test/a?1700000000\", Some(2023-11-14 22:08:20.000 UTC)), "
            "MaybeExpiringUrl(\"https://cdn.test/b\", None)]) }");
}

// Returns the serialized bytes, so the fake service can send them as a response body.
std::string storage_answer(int result, std::vector<std::string> urls, std::string file_id) {
  storage::StorageResolveAnswer answer;
  answer.set_result(result);
  for (auto& url : urls) answer.add_download_urls(std::move(url));
  answer.set_resolved_file_id(std::move(file_id));
  return answer.SerializeAsString();
}

// The request path ends in the file id's base16 form; result 3 maps to the not-for-CDN error;
// bytes that do not parse as the message give FailedPrecondition; and an empty resolved_file_id
// leaves even a "verify" URL without an expiry.
TEST(CdnUrl, ResolvesAudioThroughTheStorageRequest) {
  const FileId file = FileId::from_raw(std::string(20, '\xcd'));
  const std::string path = "/storage-resolve/files/audio/interactive/" + file.to_base16();
  const std::string expiring = "https://cdn.test/a?verify=1700000000-x";
  const std::string never = "https://cdn.test/b";
  const struct {
    const char* name;
    testkit::FakeService::Route route;
    std::optional<MaybeExpiringUrls> urls;  // absent: fails with `kind` and `text`
    ErrorKind kind;
    std::string text;
  } cases[] = {
      {"expiring", testkit::answer_bytes(storage_answer(0, {expiring, never}, "id")),
       MaybeExpiringUrls{{expiring, at_ms(kExpiry)}, {never, std::nullopt}}, {}, ""},
      {"not expiring", testkit::answer_bytes(storage_answer(0, {expiring}, "")),
       MaybeExpiringUrls{{expiring, std::nullopt}}, {}, ""},
      {"not for the CDN", testkit::answer_bytes(storage_answer(3, {expiring}, "id")), std::nullopt,
       ErrorKind::kUnavailable, "resolved storage is not for CDN"},
      {"not a message", testkit::answer_bytes(std::string("\x12\x05", 2)), std::nullopt,
       ErrorKind::kFailedPrecondition, "invalid encoding of message StorageResolveAnswer"},
      {"refused by the service", testkit::answer_status(404), std::nullopt, ErrorKind::kNotFound, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::SessionFixture fixture;
    testkit::prepare_spclient_session(fixture.service, *fixture.session);
    testkit::spclient_route(fixture.service, "GET", path, c.route);
    testkit::LogCapture capture;
    // Runs the coroutine to completion on the fixture's runtime.
    Result<CdnUrl> resolved = fixture.runtime.run(CdnUrl::resolve_audio(*fixture.session, file));
    // Requires at least one request to the path, not an exact count.
    EXPECT_GE(fixture.service.count("GET", path), 1u);
    std::vector<std::string> trace;
    for (const auto& record : capture.records()) {
      if (record.level == LogLevel::kTrace && record.target == "brackmoor_core::cdn_url") trace.push_back(record.message);
    }
    if (!c.urls) {
      ASSERT_FALSE(resolved.has_value());
      EXPECT_EQ(resolved.error().kind(), c.kind);
      // An empty expected text skips the text check; the 404 case relies on this.
      if (!c.text.empty()) {
        EXPECT_EQ(resolved.error().error().text(), c.text);
      }
      // A failed resolve writes no trace line.
      EXPECT_TRUE(trace.empty());
      continue;
    }
    ASSERT_TRUE(resolved.has_value()) << resolved.error().diagnostic();
    EXPECT_EQ(resolved->file_id, file);
    EXPECT_EQ(resolved->urls, *c.urls);
    // Exactly one trace line, prefixed "Resolved CDN storage: ", carrying the returned value's
    // debug form.
    EXPECT_EQ(trace, std::vector<std::string>{"Resolved CDN storage: " + resolved->diagnostic()});
  }
}

}  // namespace
}  // namespace qs
