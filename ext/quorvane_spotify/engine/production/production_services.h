// The bundle of services over the library's own layers. The product's bundle
// (`production_services`, engine/services.h) uses the settings' defaults:
// the hosts and the access point's key of the build, the system's trust
// anchors and the system's browser; tests pass their fakes' instead.
//
//   ServiceSettings settings;
//   settings.session.endpoints = service.endpoints();
//   Engine engine(services_over_layers(std::move(settings)), EngineTimings{});
#pragma once

#include "engine/services.h"
#include "session/core/session_options.h"
#include "session/oauth/url_launcher.h"

namespace qs {

struct ServiceSettings {
  // Every session's hosts, trust, access point and timings. The browser
  // sign-in's accounts host and the partner web API come from its endpoints,
  // and both trust what its HTTP options trust.
  SessionOptions session;
  // Opens the authorization page of a browser sign-in.
  oauth::UrlLauncher open_browser = oauth::open_url_in_browser;
};

Services services_over_layers(ServiceSettings settings);

}  // namespace qs
