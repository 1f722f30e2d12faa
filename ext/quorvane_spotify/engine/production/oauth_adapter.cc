/*
 * Implements OAuthService over the oauth layer's client builder. The service is made once with the
 * accounts base URL result, HTTP options and a URL launcher. Each build joins those with the
 * per-call settings into an oauth::OAuthClient. The client is wrapped so that get_access_token
 * yields only the token string. If the accounts URL failed, every build fails.
 */
#include "engine/production/oauth_adapter.h"

#include <utility>

#include "session/oauth/oauth_client.h"

namespace qs {

namespace {

class OAuthClientAdapter final : public OAuthClient {
 public:
  explicit OAuthClientAdapter(oauth::OAuthClient client) : client_(std::move(client)) {}

  Result<std::string> get_access_token() override {
    // QS_TRY returns the client's error at once; on success only the access_token field is kept.
    return QS_TRY(client_.get_access_token()).access_token;
  }

 private:
  const oauth::OAuthClient client_;
};

class OAuthServiceAdapter final : public OAuthService {
 public:
  OAuthServiceAdapter(Result<std::string> accounts_base_url, HttpClientOptions http, oauth::UrlLauncher open_browser)
      : accounts_base_url_(std::move(accounts_base_url)),
        http_(std::move(http)),
        open_browser_(std::move(open_browser)) {}

  Result<std::unique_ptr<OAuthClient>> build(OAuthSettings settings) override {
    // An accounts host the build left unset fails as an unusable endpoint.
    if (!accounts_base_url_) {
      return fail(oauth::oauth_error(oauth::OAuthError::Kind::kInvalidEndpointUri));
    }
    oauth::ExchangeOptions exchange;
    // Copied for each build because http_ is shared by every client this service builds.
    exchange.http = http_;
    auto client = oauth::OAuthClientBuilder(std::move(settings.client_id), std::move(settings.redirect_uri),
                                            std::move(settings.scopes))
                      .open_in_browser()
                      .with_custom_message(std::move(settings.page))
                      .with_accounts_base_url(*accounts_base_url_)
                      .with_url_launcher(open_browser_)
                      .with_exchange_options(std::move(exchange))
                      .with_stop_token(std::move(settings.stop))
                      .build();
    // A builder error is passed through unchanged.
    if (!client) return fail(std::move(client).error());
    return std::make_unique<OAuthClientAdapter>(std::move(*client));
  }

 private:
  // Kept as a Result, so a failed endpoint lookup surfaces only when build is called.
  const Result<std::string> accounts_base_url_;
  const HttpClientOptions http_;
  const oauth::UrlLauncher open_browser_;
};

}  // namespace

std::shared_ptr<OAuthService> oauth_service_over_layers(const ServiceEndpoints& endpoints, HttpClientOptions http,
                                                        oauth::UrlLauncher open_browser) {
  return std::make_shared<OAuthServiceAdapter>(endpoints.base_url(ServiceHost::kAccounts), std::move(http),
                                               std::move(open_browser));
}

}  // namespace qs
