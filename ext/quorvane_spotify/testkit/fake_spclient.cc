/*
 * Wires a FakeService up as the service API host. The resolve answer lists the service's own
 * authority as spclient, API routes are wrapped in a bearer check, and small builders script
 * routes and responses.
 */
#include "testkit/fake_spclient.h"

#include <vector>

#include "testkit/fake_tokens.h"

namespace qs::testkit {

void prepare_spclient_session(FakeService& service, const Session& session) {
  install_token_routes(service);
  serve_spclient(service);
  session.set_username("alice");
  session.set_auth_data({1, 2, 3});
  session.set_country("SE");
}

void serve_spclient(FakeService& service, std::size_t hosts) {
  // With hosts 0 the spclient list is empty.
  service.set_resolve_answer({"ap.invalid:443"}, {"dealer.invalid:443"},
                             std::vector<std::string>(hosts, service.authority()));
}

void spclient_route(FakeService& service, std::string method, std::string path, FakeService::Route answer) {
  service.route(std::move(method), std::move(path), [answer = std::move(answer)](const RecordedRequest& request) {
    // A missing or different authorization header gets 401 without the test's answer ever being
    // called.
    if (request.header("authorization") != "Bearer " + std::string(kGrantedBearer)) {
      ScriptedResponse refused;
      refused.status = 401;
      refused.reason = "Unauthorized";
      return refused;
    }
    return answer(request);
  });
}

FakeService::Route answer_bytes(std::string body) {
  return [body = std::move(body)](const RecordedRequest&) {
    ScriptedResponse response;
    response.body = body;
    return response;
  };
}

FakeService::Route answer_status(int status) {
  return [status](const RecordedRequest&) {
    ScriptedResponse response;
    response.status = status;
    response.reason = "Scripted";
    return response;
  };
}

ScriptedResponse slow_response(std::chrono::milliseconds total) {
  constexpr std::uint64_t kPieces = 50;
  ScriptedResponse response;
  // pattern_length is 50 × 16384 = 819200. With 1000 ms the piece_delay is 20 ms. The duration
  // divides as an integer, so a total under 50 ms gives 0 ms.
  response.pattern_length = kPieces * 16 * 1024;
  response.piece_delay = total / kPieces;
  return response;
}

}  // namespace qs::testkit
