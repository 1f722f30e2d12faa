#include "engine/production/production_services.h"

#include <memory>
#include <utility>

#include "engine/production/metadata_adapter.h"
#include "engine/production/oauth_adapter.h"
#include "engine/production/player_factory.h"
#include "engine/production/session_adapter.h"

namespace qs {

Services services_over_layers(ServiceSettings settings) {
  const ServiceEndpoints& endpoints = settings.session.endpoints;
  // An unset web API host leaves the base URL empty: the typed search then
  // finds nothing there and falls back to the plain search.
  std::string partner_base_url = endpoints.web_api.value_or(std::string());
  std::shared_ptr<OAuthService> oauth =
      oauth_service_over_layers(endpoints, settings.session.http, std::move(settings.open_browser));
  auto partner_http = std::make_shared<HttpClient>(settings.session.http);
  return Services{
      .session = session_service_over_layers(std::move(settings.session)),
      .metadata = metadata_service_over_layers(),
      .player = players_over_layers(),
      .oauth = std::move(oauth),
      .partner_http = std::move(partner_http),
      .partner_base_url = std::move(partner_base_url),
  };
}

Services production_services() { return services_over_layers(ServiceSettings{}); }

}  // namespace qs
