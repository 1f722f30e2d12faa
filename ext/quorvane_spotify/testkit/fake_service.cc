/*
 * Routes each request of the loopback HTTPS server to a queued answer or a handler, keyed by
 * method and query-less path, and builds the URLs, endpoints and client options that point a
 * client at it. The constructor creates the certificates, writes the CA to a file and then starts
 * the server, so member order matters. answer() is installed as the server's handler and reads the
 * route and queue maps under mutex_, which route() and enqueue() fill from test threads.
 * requests() and count() filter the server's own record the same way routing does.
 */
#include "testkit/fake_service.h"

#include <nlohmann/json.hpp>

namespace qs::testkit {

// find returns npos when there is no '?', and substr(0, npos) keeps the whole target, so
// "/?type=a" gives "/" and "/x" stays "/x".
std::string_view target_path(std::string_view target) { return target.substr(0, target.find('?')); }

FakeService::FakeService()
    : certificates_(quorvane::testing::TestCertificates::generate()),
      ca_file_(certificates_.ca_pem),
      server_(&certificates_) {
  // The handler runs on the server's thread, so answer() takes mutex_ itself rather than relying
  // on the caller.
  server_.set_handler([this](const RecordedRequest& request) { return answer(request); });
}

ScriptedResponse FakeService::answer(const RecordedRequest& request) {
  // Only the path goes into the key, so "/x?a=1" and "/x?b=2" share one route and one queue.
  const RouteKey key{request.method, std::string(target_path(request.target))};
  Route handler;
  {
    quorvane::MutexLock lock(mutex_);
    // A queued answer is used once and popped; an empty deque falls through to the route, as if
    // nothing were queued.
    if (auto queue = queued_.find(key); queue != queued_.end() && !queue->second.empty()) {
      ScriptedResponse response = std::move(queue->second.front());
      queue->second.pop_front();
      return response;
    }
    // The handler is copied out under the lock and called after it is released, so a slow handler
    // does not hold back route() or enqueue() on other threads.
    if (auto found = routes_.find(key); found != routes_.end()) handler = found->second;
  }
  if (handler) return handler(request);
  ScriptedResponse missing;
  missing.status = 404;
  missing.reason = "Not Found";
  return missing;
}

void FakeService::route(std::string method, std::string path, Route route) {
  quorvane::MutexLock lock(mutex_);
  routes_[{std::move(method), std::move(path)}] = std::move(route);
}

void FakeService::enqueue(std::string method, std::string path, ScriptedResponse response) {
  quorvane::MutexLock lock(mutex_);
  queued_[{std::move(method), std::move(path)}].push_back(std::move(response));
}

std::vector<RecordedRequest> FakeService::requests(std::string_view method, std::string_view path) const {
  std::vector<RecordedRequest> matching;
  for (RecordedRequest& request : server_.requests()) {
    // Matching ignores the query, exactly as routing does, so a request is counted under the same
    // path it was routed by.
    if (request.method == method && target_path(request.target) == path) matching.push_back(std::move(request));
  }
  return matching;
}

std::size_t FakeService::count(std::string_view method, std::string_view path) const {
  return requests(method, path).size();
}

std::string FakeService::resolve_json(const std::vector<std::string>& accesspoint,
                                      const std::vector<std::string>& dealer,
                                      const std::vector<std::string>& spclient) {
  return nlohmann::json{{"accesspoint", accesspoint}, {"dealer", dealer}, {"spclient", spclient}}.dump();
}

void FakeService::set_resolve_answer(std::vector<std::string> accesspoint, std::vector<std::string> dealer,
                                     std::vector<std::string> spclient) {
  const std::string body = resolve_json(accesspoint, dealer, spclient);
  // This replaces any earlier GET "/" route; the target is compared whole, so the same three types
  // in another order still get 400.
  route("GET", "/", [body](const RecordedRequest& request) {
    if (request.target != "/?type=accesspoint&type=dealer&type=spclient") {
      ScriptedResponse refused = json_response(R"({"error":"bad type parameters"})", 400);
      refused.reason = "Bad Request";
      return refused;
    }
    return json_response(body);
  });
}

// The server's port is chosen when it starts, so these strings are only known at run time.
std::string FakeService::authority() const { return "127.0.0.1:" + std::to_string(server_.port()); }

std::string FakeService::base_url() const { return "https://" + authority(); }

// All five endpoints share one base URL, so every service request lands on this one server and its
// routes.
ServiceEndpoints FakeService::endpoints() const {
  ServiceEndpoints endpoints;
  endpoints.resolve = base_url();
  endpoints.client_token = base_url();
  endpoints.login5 = base_url();
  endpoints.accounts = base_url();
  endpoints.web_api = base_url();
  return endpoints;
}

HttpClientOptions FakeService::http_options() const {
  HttpClientOptions options;
  // The CA file lives as long as the service, so the client options stay valid only while it
  // exists.
  options.ca_file = ca_file_.path();
  return options;
}

ScriptedResponse FakeService::json_response(std::string body, int status) {
  ScriptedResponse response;
  response.status = status;
  // The reason is left unset here, unlike the 400 answer above, which sets it after the call.
  response.headers = {{"Content-Type", "application/json"}};
  response.body = std::move(body);
  return response;
}

}  // namespace qs::testkit
