/*
 * Runs a real loopback HTTP listener for each OAuth login, plus helpers that play the browser and
 * probe ports. build records the settings and returns a client whose token call runs listen and
 * then counts itself finished, both under the shared mutex. listen waits out the bind delay in 5
 * ms steps while watching the stop token, binds the redirect port, polls for one connection until
 * a stop or 20 s, reads the request head, answers with the page, and turns the query's code into
 * the token.
 */
#include "engine/testkit/listening_oauth.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace qs::testkit {

namespace {

constexpr std::chrono::milliseconds kStopCheck{5};

// A socket closed with its owner.
class Socket {
 public:
  // Owns a descriptor. A negative fd, as from a failed socket or accept4, is never closed.
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The port of an address "http://127.0.0.1:{port}/path".
std::uint16_t redirect_port(const std::string& redirect_uri) {
  const auto colon = redirect_uri.rfind(':');
  return static_cast<std::uint16_t>(std::stoi(redirect_uri.substr(colon + 1)));
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. A short send loops over the rest;
    // zero or an error gives false.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads until the blank line that ends the request head, at most 5 s.
std::string read_head(int fd) {
  std::string head;
  char buffer[512];
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd ready{fd, POLLIN, 0};
    // A 5 s wait without data, a closed peer or an error ends the read with whatever head arrived,
    // possibly without the blank line.
    if (::poll(&ready, 1, 5000) <= 0) break;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  return head;
}

// The value of `code` in the request line's query, if any.
std::optional<std::string> code_of(const std::string& head) {
  const auto line_end = head.find("\r\n");
  const std::string line = head.substr(0, line_end);
  const auto query = line.find('?');
  if (query == std::string::npos) return std::nullopt;
  const auto target_end = line.find(' ', query);
  // For "GET /login?state=x&code=abc HTTP/1.1", parameters is "state=x&code=abc" and the loop
  // returns "abc". A line with no space after the query takes everything to its end.
  const std::string parameters = line.substr(query + 1, target_end - query - 1);
  std::size_t at = 0;
  while (at <= parameters.size()) {
    const auto next = parameters.find('&', at);
    const std::string pair = parameters.substr(at, next - at);
    // Only a pair starting exactly with "code=" matches, and the first match wins; "code=" alone
    // gives an empty code.
    if (pair.rfind("code=", 0) == 0) return pair.substr(5);
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return std::nullopt;
}

}  // namespace

void ListeningOAuth::set_bind_delay(std::chrono::milliseconds delay) {
  quorvane::MutexLock lock(mutex_);
  bind_delay_ = delay;
}

std::vector<OAuthSettings> ListeningOAuth::built() const {
  quorvane::MutexLock lock(mutex_);
  return built_;
}

int ListeningOAuth::finished() const {
  quorvane::MutexLock lock(mutex_);
  return finished_;
}

Result<std::unique_ptr<OAuthClient>> ListeningOAuth::build(OAuthSettings settings) {
  {
    quorvane::MutexLock lock(mutex_);
    built_.push_back(settings);
  }
  // The lambda captures this, so the service must outlive every client it built.
  return std::make_unique<ScriptedOAuthClient>([this, settings] {
    auto token = listen(settings);
    quorvane::MutexLock lock(mutex_);
    // Counted after listen returns either way, so a test can wait for a login to end whatever its
    // outcome.
    ++finished_;
    return token;
  });
}

tl::expected<std::string, std::string> ListeningOAuth::listen(const OAuthSettings& settings) {
  std::chrono::milliseconds delay;
  {
    quorvane::MutexLock lock(mutex_);
    delay = bind_delay_;
  }
  const auto bind_at = std::chrono::steady_clock::now() + delay;
  // Sleeps in kStopCheck steps, so a stop during the delay is seen within about 5 ms.
  while (std::chrono::steady_clock::now() < bind_at) {
    if (settings.stop.stop_requested()) return tl::unexpected(std::string("stopped"));
    std::this_thread::sleep_for(kStopCheck);
  }
  if (settings.stop.stop_requested()) return tl::unexpected(std::string("stopped"));
  const std::uint16_t port = redirect_port(settings.redirect_uri);
  const Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int reuse = 1;
  ::setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  const sockaddr_in address = loopback(port);
  if (::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.fd(), 4) != 0) {
    // errno is read right after the failing call. A listener fd that socket failed to create also
    // lands here.
    return tl::unexpected(fmt::format("Failed to bind server to 127.0.0.1:{} ({})", port, std::strerror(errno)));
  }
  const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    pollfd ready{listener.fd(), POLLIN, 0};
    // Each poll lasts one kStopCheck, so the stop token and the 20 s limit are checked between
    // polls.
    if (::poll(&ready, 1, static_cast<int>(kStopCheck.count())) > 0) break;
    if (settings.stop.stop_requested()) return tl::unexpected(std::string("stopped"));
    if (std::chrono::steady_clock::now() >= give_up_at) return tl::unexpected(std::string("no request"));
  }
  const Socket browser(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
  if (browser.fd() < 0) return tl::unexpected(std::string("Failed to read redirect URI from HTTP request"));
  const std::string head = read_head(browser.fd());
  const std::string answer =
      fmt::format("HTTP/1.1 200 OK\r\ncontent-length: {}\r\n\r\n", settings.page.size()) + settings.page;
  // The answer goes out before the code is checked, so a browser that sent no code still gets the
  // page.
  if (!send_all(browser.fd(), answer)) return tl::unexpected(std::string("Failed to write HTTP response"));
  const std::optional<std::string> code = code_of(head);
  if (!code) return tl::unexpected(std::string("Failed to receive code"));
  return "token-" + *code;
}

std::optional<BrowserVisit> browse(std::uint16_t port, const std::string& request,
                                   std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  const sockaddr_in address = loopback(port);
  for (;;) {
    const Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Each attempt uses a fresh socket; the one from a failed attempt is closed when the loop goes
    // round.
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      if (!send_all(socket.fd(), request)) return std::nullopt;
      BrowserVisit visit;
      char buffer[512];
      for (;;) {
        pollfd ready{socket.fd(), POLLIN, 0};
        // Reads until the listener closes (recv returns 0) or 5 s pass without data; either way
        // the visit holds what arrived.
        if (::poll(&ready, 1, 5000) <= 0) break;
        const ssize_t got = ::recv(socket.fd(), buffer, sizeof buffer, 0);
        if (got <= 0) break;
        visit.response.append(buffer, static_cast<std::size_t>(got));
      }
      return visit;
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool port_free(std::uint16_t port) {
  const Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int reuse = 1;
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  const sockaddr_in address = loopback(port);
  // The probe socket closes at once, so true says only that the port was free at that instant.
  return ::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace qs::testkit
