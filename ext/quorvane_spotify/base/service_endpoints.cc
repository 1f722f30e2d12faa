/*
 * Turns host names compiled in from the build into endpoint settings, and looks up a service's
 * base URL. built_in wraps each service host as an https URL and each fallback as host:443, and
 * leaves an empty setting as nullopt. base_url maps a ServiceHost to its field and fails with
 * FailedPrecondition when that field is absent or empty, naming the host through
 * service_host_name.
 */
#include "base/service_endpoints.h"

#include <fmt/format.h>

namespace qs {
namespace {

// The build settings, validated as host names by CMake (empty when unset).
#include "service_hosts.inc"

std::optional<std::string> https_url(std::string_view host) {
  if (host.empty()) return std::nullopt;
  return fmt::format("https://{}", host);
}

std::optional<std::string> port_443(std::string_view host) {
  if (host.empty()) return std::nullopt;
  return fmt::format("{}:443", host);
}

}  // namespace

std::string_view service_host_name(ServiceHost host) {
  switch (host) {
    case ServiceHost::kResolve: return "resolve";
    case ServiceHost::kClientToken: return "client token";
    case ServiceHost::kLogin5: return "login5";
    case ServiceHost::kAccounts: return "accounts";
    case ServiceHost::kWebApi: return "web API";
    case ServiceHost::kImage: return "image";
  }
  // Reached only for a value outside the enumerators, such as one made by a cast; every named host
  // returns inside the switch.
  return "unknown";
}

ServiceEndpoints ServiceEndpoints::built_in() {
  ServiceEndpoints endpoints;
  endpoints.resolve = https_url(kResolveHost);
  endpoints.client_token = https_url(kClientTokenHost);
  endpoints.login5 = https_url(kLogin5Host);
  endpoints.accounts = https_url(kAccountsHost);
  endpoints.web_api = https_url(kWebApiHost);
  endpoints.image = https_url(kImageHost);
  endpoints.fallback_accesspoint = port_443(kAccessPointFallbackHost);
  endpoints.fallback_dealer = port_443(kDealerFallbackHost);
  endpoints.fallback_spclient = port_443(kSpclientFallbackHost);
  return endpoints;
}

Result<std::string> ServiceEndpoints::base_url(ServiceHost host) const {
  const std::optional<std::string>* url = nullptr;
  switch (host) {
    case ServiceHost::kResolve: url = &resolve; break;
    case ServiceHost::kClientToken: url = &client_token; break;
    case ServiceHost::kLogin5: url = &login5; break;
    case ServiceHost::kAccounts: url = &accounts; break;
    case ServiceHost::kWebApi: url = &web_api; break;
    case ServiceHost::kImage: url = &image; break;
  }
  // An engaged but empty string counts as unset, the same as nullopt. url stays null only for a
  // value outside the enumerators.
  if (url == nullptr || !*url || (*url)->empty()) {
    return fail(Error(ErrorKind::kFailedPrecondition,
                      fmt::format("service host {} is not configured", service_host_name(host))));
  }
  return **url;
}

}  // namespace qs
