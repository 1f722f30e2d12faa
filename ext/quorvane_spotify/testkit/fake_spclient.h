// The service API side of FakeService: the resolver's spclient list names the
// service itself, and the API routes answer only the bearer token that the
// token routes grant (401 otherwise). Every request's target (with its query)
// and headers are recorded by the service; answers are built by the test.
//
//   install_token_routes(fixture.service);
//   serve_spclient(fixture.service);
//   spclient_route(fixture.service, "GET", "/playlist/v2/playlist/" + id, answer_bytes("list"));
#pragma once

#include <chrono>
#include <string>

#include "testkit/fake_service.h"
#include "session/core/session.h"

namespace qs::testkit {

// Makes `session` a service API client of `service`, which must be its HTTP
// hosts: the token routes, serve_spclient, and a user "alice" with stored
// credentials in country "SE". No access point is contacted.
void prepare_spclient_session(FakeService& service, const Session& session);
// Lists the service `hosts` times as the spclient host of the resolve answer.
void serve_spclient(FakeService& service, std::size_t hosts = 1);
// Answers `method` `path` with `answer` when the bearer token is the granted one.
void spclient_route(FakeService& service, std::string method, std::string path, FakeService::Route answer);
// A route answering 200 with `body` every time.
FakeService::Route answer_bytes(std::string body);
// A route answering `status` with an empty body every time.
FakeService::Route answer_status(int status);
// 200 whose head comes at once and whose body trickles in over `total`,
// so a client that gives up is seen leaving.
ScriptedResponse slow_response(std::chrono::milliseconds total);

}  // namespace qs::testkit
