/*
 * Runs a loopback HTTP or HTTPS server for tests. The constructor builds the TLS context and a
 * listening socket on a system-chosen port, then starts accept_loop on its own thread. For each
 * accepted socket, accept_loop starts a worker that does the handshake, reads the request head,
 * parses it, logs it in requests_ and passes it to the handler, then ends the stream. workers_ and
 * requests_ are shared under lock_, and finished workers are joined as new connections arrive.
 * stop sets stopping_, which both the loops and Connection::write check, then shuts every socket
 * down and joins the threads.
 */
#include "http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <iterator>
#include <cctype>
#include <csignal>

namespace qa::testkit {

std::string HttpRequest::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

// The 5 ms polling means a stop is noticed within about 5 ms rather than after the whole duration.
void HttpConnection::pause(std::chrono::milliseconds duration) {
  auto end = std::chrono::steady_clock::now() + duration;
  while (!stopping() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// For example, ("200 OK", {"Content-Length: 3"}) gives "HTTP/1.1 200 OK\r\nContent-Length:
// 3\r\n\r\n".
std::string response_head(std::string_view status, const std::vector<std::string>& header_lines) {
  std::string head = "HTTP/1.1 " + std::string(status) + "\r\n";
  for (const auto& line : header_lines) head += line + "\r\n";
  return head + "\r\n";
}

class HttpTestServer::Connection final : public HttpConnection {
 public:
  Connection(int fd, SSL* ssl, const std::atomic<bool>& stopping) : fd_(fd), ssl_(ssl), stopping_(stopping) {}
  ~Connection() override {
    if (ssl_ != nullptr) SSL_free(ssl_);
    ::close(fd_);
  }

  // SSL_write and send may take fewer bytes than offered, so the loop resends the remainder,
  // checking stopping_ before each chunk. A zero or negative count, including a 5-second send
  // timeout, ends with false.
  bool write(std::string_view bytes) override {
    std::lock_guard guard(io_lock_);
    while (!bytes.empty()) {
      if (stopping_.load()) return false;
      // MSG_NOSIGNAL keeps a plain send to a closed peer from raising SIGPIPE; TLS writes rely on
      // the process-wide ignore set in the constructor.
      int n = ssl_ != nullptr ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                              : static_cast<int>(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  bool stopping() const override { return stopping_.load(); }

  // Returns zero or less on close, error or the 5-second receive timeout; the caller treats all of
  // these alike.
  int receive(char* buffer, int size) {
    std::lock_guard guard(io_lock_);
    return ssl_ != nullptr ? SSL_read(ssl_, buffer, size) : static_cast<int>(::recv(fd_, buffer, size, 0));
  }
  // Plain connections have no handshake and always pass.
  bool handshake() { return ssl_ == nullptr || SSL_accept(ssl_) == 1; }
  // Wakes a handler blocked in a read or write (any thread).
  void shutdown() { ::shutdown(fd_, SHUT_RDWR); }
  // Ends the response: the TLS close notice, then the end of the stream.
  // The socket itself is closed when its worker is reaped.
  void finish() {
    std::lock_guard guard(io_lock_);
    // Taking the lock keeps the TLS close notice from interleaving with a write still in progress.
    if (ssl_ != nullptr) SSL_shutdown(ssl_);
    ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  const int fd_;
  SSL* ssl_;
  const std::atomic<bool>& stopping_;
  std::mutex io_lock_;  // one SSL object is not used by two threads at once
};

HttpTestServer::HttpTestServer(Handler handler, const TlsIdentity* tls) : handler_(std::move(handler)) {
  // A TLS write to a peer that has gone must fail, not end the test process.
  static const bool kIgnoreBrokenPipes = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)kIgnoreBrokenPipes;
  if (tls != nullptr) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    // The PEM text is parsed from memory. The context keeps its own references to the certificate
    // and key, so the parsed copies and the BIOs are freed here in every case. On failure the
    // constructor returns with listen_fd_ still -1, so listening() is false.
    BIO* cert_bio = BIO_new_mem_buf(tls->certificate_pem.data(), static_cast<int>(tls->certificate_pem.size()));
    BIO* key_bio = BIO_new_mem_buf(tls->key_pem.data(), static_cast<int>(tls->key_pem.size()));
    X509* certificate = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    bool ok = context != nullptr && certificate != nullptr && key != nullptr &&
              SSL_CTX_use_certificate(context, certificate) == 1 && SSL_CTX_use_PrivateKey(context, key) == 1;
    X509_free(certificate);
    EVP_PKEY_free(key);
    BIO_free(cert_bio);
    BIO_free(key_bio);
    if (!ok) {
      SSL_CTX_free(context);
      return;
    }
    tls_context_ = context;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname then reads back into address. Any
  // failure closes the socket and leaves listen_fd_ at -1.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    return;
  }
  listen_fd_ = fd;
  port_ = ntohs(address.sin_port);
  // The acceptor starts only after listen_fd_ and port_ are set, since accept_loop reads
  // listen_fd_.
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpTestServer::~HttpTestServer() {
  stop();
  if (tls_context_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(tls_context_));
}

// The acceptor is joined before the listener closes, so accept_loop never polls a closed
// descriptor. Workers are taken out under the lock but joined outside it, because each one takes
// lock_ to log its request. A second call, such as the one from the destructor, finds nothing left
// to join or close.
void HttpTestServer::stop() {
  stopping_.store(true);
  if (acceptor_.joinable()) acceptor_.join();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
  std::vector<Worker> workers;
  {
    std::lock_guard guard(lock_);
    for (auto& worker : workers_) worker.connection->shutdown();
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.thread.join();
}

// partition moves the workers whose done flag is set to the end. They are joined outside the lock
// for the same reason as in stop.
void HttpTestServer::reap_finished_workers() {
  std::vector<Worker> finished;
  {
    std::lock_guard guard(lock_);
    auto split = std::partition(workers_.begin(), workers_.end(), [](const Worker& w) { return !w.done->load(); });
    std::move(split, workers_.end(), std::back_inserter(finished));
    workers_.erase(split, workers_.end());
  }
  for (auto& worker : finished) worker.thread.join();
}

std::string HttpTestServer::url(std::string_view path) const {
  return std::string(tls_context_ != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(path);
}

std::vector<HttpRequest> HttpTestServer::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

size_t HttpTestServer::request_count() const {
  std::lock_guard guard(lock_);
  return requests_.size();
}

void HttpTestServer::accept_loop() {
  while (!stopping_.load()) {
    pollfd waiting{listen_fd_, POLLIN, 0};
    // The 20 ms poll timeout bounds how long the loop takes to see stopping_.
    if (::poll(&waiting, 1, 20) <= 0) continue;
    int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    timeval timeout{5, 0};  // a peer that sends nothing cannot hold a thread for long
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    SSL* ssl = nullptr;
    if (tls_context_ != nullptr) {
      ssl = SSL_new(static_cast<SSL_CTX*>(tls_context_));
      SSL_set_fd(ssl, fd);
    }
    auto connection = std::make_shared<Connection>(fd, ssl, stopping_);
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The thread holds shared copies of the connection and its done flag, so the Connection, whose
    // destructor closes the socket, lives until both the thread and its Worker entry let go. done
    // is set only after finish, so a worker being reaped is at most returning from its lambda.
    std::thread thread([this, connection, done] {
      respond(*connection);
      connection->finish();
      done->store(true);
    });
    {
      std::lock_guard guard(lock_);
      workers_.push_back(Worker{std::move(thread), std::move(connection), std::move(done)});
    }
    // Finished workers are reaped after each accept.
    reap_finished_workers();
  }
}

void HttpTestServer::respond(Connection& connection_ref) {
  Connection* connection = &connection_ref;
  if (!connection->handshake()) return;
  std::string head;
  char buffer[4096];
  // Reads until the blank line that ends the head, stopping once 64 KiB is reached; a single read
  // can run past that by up to 4095 bytes. Any body bytes read along with the head stay in head
  // and are ignored.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && !stopping_.load()) {
    int n = connection->receive(buffer, sizeof buffer);
    if (n <= 0) return;
    head.append(buffer, static_cast<size_t>(n));
  }
  HttpRequest request;
  // "GET /x HTTP/1.1" gives method "GET" and target "/x". With no space the whole line becomes the
  // method and the target stays empty; with one space the target runs to the end of the line.
  size_t line_end = head.find("\r\n");
  if (line_end == std::string::npos) return;
  request.request_line = head.substr(0, line_end);
  size_t space = request.request_line.find(' ');
  request.method = request.request_line.substr(0, space);
  if (space != std::string::npos) {
    size_t second = request.request_line.find(' ', space + 1);
    request.target = request.request_line.substr(space + 1, second - space - 1);
  }
  size_t start = line_end + 2;
  while (true) {
    size_t end = head.find("\r\n", start);
    // Header parsing stops at the empty line or at a last line with no CRLF.
    if (end == std::string::npos || end == start) break;
    std::string line = head.substr(start, end - start);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      // Names are lower-cased and only leading spaces are cut from values. A repeated header keeps
      // its last value, and lines without a colon are skipped.
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      size_t value = line.find_first_not_of(' ', colon + 1);
      request.headers[name] = value == std::string::npos ? "" : line.substr(value);
    }
    start = end + 2;
  }
  {
    // The request is logged before the handler runs, so a test sees it even while the handler is
    // still writing.
    std::lock_guard guard(lock_);
    requests_.push_back(request);
  }
  handler_(*connection, request);
}

}  // namespace qa::testkit
