#include "loopback_browser.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <system_error>

#include <poll.h>

namespace qs::testkit {

std::string send_to_loopback(std::uint16_t port, std::string_view bytes) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  std::error_code error;
  socket.connect({asio::ip::address_v4::loopback(), port}, error);
  if (error) return {};
  asio::write(socket, asio::buffer(bytes.data(), bytes.size()), error);
  // The end of the request, so a listener waiting for the rest of a line stops.
  socket.shutdown(asio::socket_base::shutdown_send, error);
  // asio's blocking reads wait out a receive time-out, so a deadline is kept here.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::string answer;
  char piece[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{socket.native_handle(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
    const std::size_t length = socket.read_some(asio::buffer(piece), error);
    answer.append(piece, length);
    if (error) break;
  }
  return answer;
}

}  // namespace qs::testkit
