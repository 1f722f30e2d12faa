// The engine's browser sign-in over the OAuth client: the authorization page
// opens in the browser, the redirect is awaited on the settings' address and
// the code is exchanged at the accounts host of `endpoints`.
//
// A failure's cause carries the OAuth client's display text. Threading: `build` may be
// called from any thread; a built client blocks its caller while it signs in.
#pragma once

#include <memory>

#include "base/service_endpoints.h"
#include "engine/services.h"
#include "session/http/http_client.h"
#include "session/oauth/url_launcher.h"

namespace qs {

// `open_browser` receives the authorization page's URL; the code exchange
// trusts what `http` trusts.
std::shared_ptr<OAuthService> oauth_service_over_layers(const ServiceEndpoints& endpoints, HttpClientOptions http,
                                                        oauth::UrlLauncher open_browser);

}  // namespace qs
