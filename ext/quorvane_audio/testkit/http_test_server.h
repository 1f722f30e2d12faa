// An HTTP/1.x server on 127.0.0.1 (a port of the system's choosing) for the
// engine's network tests, plain or over TLS, with a log of every request.
// Each connection runs on its own thread and is handed to the test's
// handler; stopping the server shuts every connection down, so a handler's
// writes fail and its loops (which must be bounded anyway) end.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qa::testkit {

struct HttpRequest {
  std::string request_line;  // "GET /x HTTP/1.1"
  std::string method;
  std::string target;  // as sent: a path, or an absolute address through a proxy
  std::map<std::string, std::string> headers;  // names in lower case
  std::string header(const std::string& lower_name) const;
};

// One accepted connection, as the handler sees it.
class HttpConnection {
 public:
  virtual ~HttpConnection() = default;
  // False once the peer or the server has closed the connection.
  virtual bool write(std::string_view bytes) = 0;
  // True once the server is stopping.
  virtual bool stopping() const = 0;
  // Sleeps up to `duration`, returning early when the server stops.
  void pause(std::chrono::milliseconds duration);
};

struct TlsIdentity {
  std::string certificate_pem;
  std::string key_pem;
};

class HttpTestServer {
 public:
  using Handler = std::function<void(HttpConnection&, const HttpRequest&)>;

  // Starts listening at once; `tls` makes it an https server.
  explicit HttpTestServer(Handler handler, const TlsIdentity* tls = nullptr);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  bool listening() const { return listen_fd_ >= 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" + path (https with TLS).
  std::string url(std::string_view path) const;
  std::vector<HttpRequest> requests() const;
  size_t request_count() const;
  // Closes the listener and every connection, and joins their threads.
  void stop();

 private:
  class Connection;
  void accept_loop();
  void respond(Connection& connection);

  Handler handler_;
  void* tls_context_ = nullptr;  // SSL_CTX*
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  struct Worker {
    std::thread thread;
    std::shared_ptr<Connection> connection;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // Joins the workers whose connections have ended (their sockets are closed).
  void reap_finished_workers();

  mutable std::mutex lock_;  // guards requests_ and workers_
  std::vector<HttpRequest> requests_;
  std::vector<Worker> workers_;
};

// A response head: "HTTP/1.1 <status>\r\n" + the header lines + "\r\n".
std::string response_head(std::string_view status, const std::vector<std::string>& header_lines);

}  // namespace qa::testkit
