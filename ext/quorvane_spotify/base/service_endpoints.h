// The service's fixed hosts: the resolve endpoint, the fallbacks used when
// resolution fails, and the hosts of the HTTP services.
//
// The product compiles them in from build settings (the README lists them);
// tests and the end-to-end harness pass their own through the session's
// options. A host left unset fails closed: asking for its URL answers
// FailedPrecondition "service host <name> is not configured", and an unset
// fallback is simply absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qs {

enum class ServiceHost { kResolve, kClientToken, kLogin5, kAccounts, kWebApi, kImage };

// "resolve", "client token", "login5", "accounts", "web API", "image".
std::string_view service_host_name(ServiceHost host);

struct ServiceEndpoints {
  // Base URLs without a trailing slash: "https://host" or "https://host:port".
  std::optional<std::string> resolve;
  std::optional<std::string> client_token;
  std::optional<std::string> login5;
  std::optional<std::string> accounts;
  std::optional<std::string> web_api;
  std::optional<std::string> image;  // cover images
  // "host:port" of the fallback access point, dealer and spclient host.
  std::optional<std::string> fallback_accesspoint;
  std::optional<std::string> fallback_dealer;
  std::optional<std::string> fallback_spclient;

  // The hosts of the build settings: "https://<host>" for the services,
  // "<host>:443" for the fallbacks.
  static ServiceEndpoints built_in();

  // The base URL of `host`, or FailedPrecondition when it is not configured.
  Result<std::string> base_url(ServiceHost host) const;
};

}  // namespace qs
