/*
 * Binds an acceptor on loopback port 0, so the system picks a free port. The client connects and
 * the server side is then accepted; the result is client first, server second.
 */
#include "testkit/run_coroutine.h"

namespace qs::testkit {

std::pair<asio::ip::tcp::socket, asio::ip::tcp::socket> loopback_socket_pair(asio::io_context& io) {
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  asio::ip::tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  asio::ip::tcp::socket server = acceptor.accept();
  return {std::move(client), std::move(server)};
}

}  // namespace qs::testkit
