/*
 * Builds a LayerWorld from a fake access point scripted to welcome the account and a fake service
 * that resolves hosts, grants tokens and plays the accounts host. It points the service bundle at
 * both fakes and makes one unconnected session on the world's runtime.
 */
#include "engine/production/testkit/layer_world.h"

#include <string_view>
#include <utility>
#include <vector>

#include "base/url_encoding.h"
#include "session/core/session_connect.h"
#include "testkit/fake_tokens.h"
#include "testkit/loopback_browser.h"
#include "testkit/test_rsa_key.h"

namespace qs::testkit {

namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string field(const FormPairs& fields, std::string_view name) {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return "<absent>";
}

// After the welcome the access point sends two packets: the country "SE", and a products document
// naming the account type.
FakeApScript welcome(const std::string& account_type) {
  const std::string products = "<products><product><type>" + account_type + "</type></product></products>";
  FakeApScript script;
  script.login = FakeLogin::kWelcome;
  script.after_login = {{0x1b, bytes("SE")}, {0x50, bytes(products)}};
  return script;
}

}  // namespace

LayerWorld::LayerWorld(const std::string& account_type, SessionConfig config, std::shared_ptr<Cache> cache)
    : access_point(welcome(account_type)) {
  const std::string here = "127.0.0.1:" + std::to_string(access_point.port());
  // Every access point attempt resolves to the fake one, the dealer gets a name under .invalid
  // that never resolves, and the fake service is the service API host.
  service.set_resolve_answer(std::vector<std::string>(kMaxAccessPointAttempts, here), {"dealer.invalid:443"},
                             {service.authority()});
  install_token_routes(service);
  ServiceSettings settings;
  settings.session.endpoints = service.endpoints();
  settings.session.http = service.http_options();
  settings.session.access_point.server_key_modulus = TestRsaKey::shared().modulus();
  settings.open_browser = [this](const std::string& url) { follow_sign_in(url); };
  services = services_over_layers(std::move(settings));
  const SessionRuntime threads = runtime.runtime();
  session = services.session->create_session(std::move(config), std::move(cache),
                                             ServiceRuntime{threads.executor, threads.blocking});
}

void LayerWorld::follow_sign_in(const std::string& url) {
  authorize_url = url;
  // The state is taken from the query after '?'; with no '?', find gives npos, npos + 1 wraps to
  // 0, and the whole URL is decoded.
  const FormPairs query = form_decode(url.substr(url.find('?') + 1));
  browser_answer = send_to_loopback(
      redirect.port(), "GET /login?code=c-1&state=" + form_encode(field(query, "state")) + " HTTP/1.1\r\n\r\n");
}

}  // namespace qs::testkit
