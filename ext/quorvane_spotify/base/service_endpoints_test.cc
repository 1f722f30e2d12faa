/*
 * Checks that every ServiceHost fails closed while its field is unset and returns the configured
 * URL unchanged once set. Also checks that whatever built_in produces keeps the https and port-443
 * forms. Each case pairs a host with a pointer to its ServiceEndpoints member, so one loop drives
 * all six through base_url and compares the exact error text.
 */
#include "base/service_endpoints.h"

#include <gtest/gtest.h>

namespace qs {
namespace {

struct HostCase {
  ServiceHost host;
  // A pointer to a data member, applied to a fresh ServiceEndpoints with .* so each case sets only
  // its own field.
  std::optional<std::string> ServiceEndpoints::*field;
  std::string unset_text;
};

TEST(ServiceEndpoints, UnsetHostsFailClosed) {
  const HostCase cases[] = {
      {ServiceHost::kResolve, &ServiceEndpoints::resolve, "service host resolve is not configured"},
      {ServiceHost::kClientToken, &ServiceEndpoints::client_token, "service host client token is not configured"},
      {ServiceHost::kLogin5, &ServiceEndpoints::login5, "service host login5 is not configured"},
      {ServiceHost::kAccounts, &ServiceEndpoints::accounts, "service host accounts is not configured"},
      {ServiceHost::kWebApi, &ServiceEndpoints::web_api, "service host web API is not configured"},
      {ServiceHost::kImage, &ServiceEndpoints::image, "service host image is not configured"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unset_text);
    ServiceEndpoints endpoints;
    // Both spellings of unset are tried. "<absent>" is only a marker that becomes nullopt, while
    // "" is an engaged but empty string. Each must give the same FailedPrecondition text naming
    // the host.
    for (const std::string unset : {"<absent>", ""}) {
      endpoints.*c.field = unset == "<absent>" ? std::nullopt : std::optional<std::string>(unset);
      const auto url = endpoints.base_url(c.host);
      ASSERT_FALSE(url);
      EXPECT_EQ(url.error().kind(), ErrorKind::kFailedPrecondition);
      EXPECT_EQ(url.error().error().text(), c.unset_text);
    }
    // base_url returns any set value as it is, with no check of scheme or port, so a loopback URL
    // with its own port comes back unchanged.
    endpoints.*c.field = "https://127.0.0.1:8443";
    const auto url = endpoints.base_url(c.host);
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, "https://127.0.0.1:8443");
  }
}

// Whatever the build configured, a built-in host is an https base URL and a
// built-in fallback sits on port 443.
TEST(ServiceEndpoints, BuiltInHostsHaveTheirForms) {
  const ServiceEndpoints endpoints = ServiceEndpoints::built_in();
  for (const auto* url : {&endpoints.resolve, &endpoints.client_token, &endpoints.login5, &endpoints.accounts,
                          &endpoints.web_api, &endpoints.image}) {
    // A host the build left unset is nullopt and is skipped here, not treated as a failure.
    if (*url) {
      EXPECT_TRUE((*url)->starts_with("https://")) << **url;
    }
  }
  for (const auto* fallback : {&endpoints.fallback_accesspoint, &endpoints.fallback_dealer,
                               &endpoints.fallback_spclient}) {
    if (*fallback) {
      EXPECT_TRUE((*fallback)->ends_with(":443")) << **fallback;
    }
  }
}

}  // namespace
}  // namespace qs
