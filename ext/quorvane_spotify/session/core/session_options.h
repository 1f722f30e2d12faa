// What a session is given beside its configuration: the engine's executors,
// and the settings that only the library's own code and its tests choose
// (never an export, the environment or a file).
#pragma once

#include <asio/any_io_executor.hpp>

#include <chrono>

#include "base/service_endpoints.h"
#include "session/ap/ap_connect.h"
#include "session/http/http_client.h"

namespace qs {

// The engine's asynchronous runtime.
struct SessionRuntime {
  // The two workers: connection tasks and every request run here.
  asio::any_io_executor executor;
  // The blocking pool: work that holds a thread (never the two workers).
  asio::any_io_executor blocking;
};

// The keep-alive deadlines: after connecting, after a Ping (when the Pong is
// due), after the Pong, after a PongAck.
struct SessionTimings {
  std::chrono::milliseconds first_ping{std::chrono::seconds(20)};
  std::chrono::milliseconds pong_delay{std::chrono::seconds(60)};
  std::chrono::milliseconds pong_ack{std::chrono::seconds(20)};
  std::chrono::milliseconds next_ping{std::chrono::seconds(80)};
  // Between login5 answers that say "time out" or "too many attempts".
  std::chrono::milliseconds login5_retry{std::chrono::seconds(3)};
};

struct SessionOptions {
  ServiceEndpoints endpoints = ServiceEndpoints::built_in();
  // Extras of the session's HTTP client (trust anchors, name overrides); its
  // proxy always comes from the session configuration.
  HttpClientOptions http;
  ApConnectSettings access_point;
  SessionTimings timings;
};

}  // namespace qs
