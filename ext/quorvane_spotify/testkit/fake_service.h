// The service's HTTP side for tests: a loopback HTTPS server with throw-away
// certificates whose routes answer by method and path (the target without its
// query). Later components add their routes (client token, login5, the
// service API, OAuth) on the same object.
//
//   FakeService service;
//   service.set_resolve_answer({"127.0.0.1:" + port}, {"dealer:443"}, {"spclient:443"});
//   SessionOptions options;
//   options.endpoints = service.endpoints();
//   options.http = service.http_options();
//
// A request first takes the oldest answer queued for its route, then the
// route's handler; a route without either answers 404. Every request is
// recorded. Threading: every member may be called from any thread; handlers
// run on the server's thread.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/mutex.h"
#include "base/service_endpoints.h"
#include "fake_http_server.h"
#include "session/http/http_client.h"
#include "temporary_folder.h"
#include "test_certificates.h"

namespace qs::testkit {

using quorvane::testing::FakeHttpServer;
using quorvane::testing::RecordedRequest;
using quorvane::testing::ScriptedResponse;

class FakeService {
 public:
  using Route = std::function<ScriptedResponse(const RecordedRequest&)>;

  FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // Answers `method` requests for `path` with `route`, replacing an earlier one.
  void route(std::string method, std::string path, Route route);
  // Answers the next such request with `response`, ahead of the route.
  void enqueue(std::string method, std::string path, ScriptedResponse response);

  // The requests received for `method` and `path`, in order, and their number.
  std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const;
  std::size_t count(std::string_view method, std::string_view path) const;
  std::vector<RecordedRequest> all_requests() const { return server_.requests(); }

  // The resolve endpoint: GET "/" whose query is exactly
  // "type=accesspoint&type=dealer&type=spclient" (else 400) answers the
  // three lists as the service's JSON.
  void set_resolve_answer(std::vector<std::string> accesspoint, std::vector<std::string> dealer,
                          std::vector<std::string> spclient);
  static std::string resolve_json(const std::vector<std::string>& accesspoint,
                                  const std::vector<std::string>& dealer,
                                  const std::vector<std::string>& spclient);

  // "https://127.0.0.1:<port>"
  std::string base_url() const;
  // "127.0.0.1:<port>", as the resolver lists hosts.
  std::string authority() const;
  // The requests for `path` being answered now.
  std::size_t in_flight(std::string_view path) const { return server_.in_flight(path); }
  // Every HTTP host of the service pointing here; no fallbacks.
  ServiceEndpoints endpoints() const;
  // An HTTP client's options that trust this service's certificate.
  HttpClientOptions http_options() const;
  // The service's authority and certificate, for another server that its
  // clients are to trust.
  const quorvane::testing::TestCertificates& certificates() const { return certificates_; }

  static ScriptedResponse json_response(std::string body, int status = 200);

 private:
  using RouteKey = std::pair<std::string, std::string>;
  ScriptedResponse answer(const RecordedRequest& request);

  const quorvane::testing::TestCertificates certificates_;
  const quorvane::testing::TemporaryFile ca_file_;
  mutable quorvane::Mutex mutex_;
  std::map<RouteKey, Route> routes_ QUORVANE_GUARDED_BY(mutex_);
  std::map<RouteKey, std::deque<ScriptedResponse>> queued_ QUORVANE_GUARDED_BY(mutex_);
  FakeHttpServer server_;  // last: it stops before the routes go
};

// The target's path, without its query.
std::string_view target_path(std::string_view target);

}  // namespace qs::testkit
