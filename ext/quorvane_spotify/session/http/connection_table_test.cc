#include "session/http/connection_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "testkit/eventually.h"

namespace qs {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

// Client connections to one loopback listener, with their server ends.
struct LoopbackConnections {
  explicit LoopbackConnections(int count) {
    for (int i = 0; i < count; ++i) {
      clients.emplace_back(io).connect(acceptor.local_endpoint());
      servers.push_back(acceptor.accept());
    }
  }

  curl_socket_t socket(int i) { return clients[i].native_handle(); }

  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::vector<tcp::socket> clients;
  std::vector<tcp::socket> servers;
};

// A transfer follows the ends libcurl names, written as libcurl writes them.
std::optional<curl_socket_t> follow_to(TransferConnection& transfer, ConnectionTable& table,
                                       const tcp::socket& connection) {
  const tcp::endpoint local = connection.local_endpoint();
  const tcp::endpoint remote = connection.remote_endpoint();
  return transfer.follow(table, local.address().to_string().c_str(), local.port(),
                         remote.address().to_string().c_str(), remote.port());
}

// libcurl moves a transfer to a new connection when it sends its request
// again, and gives a closed socket's number to the next socket it makes: the
// transfer's socket is the one its ends name now.
TEST(TransferConnection, FollowsItsTransferToTheConnectionItsEndsNameNow) {
  LoopbackConnections connections(3);
  ConnectionTable table;
  const auto now = ConnectionTable::Clock::now();
  table.add(connections.socket(0), now);
  table.add(connections.socket(1), now);
  TransferConnection transfer;
  EXPECT_EQ(follow_to(transfer, table, connections.clients[0]), connections.socket(0));
  EXPECT_EQ(follow_to(transfer, table, connections.clients[1]), connections.socket(1));

  const tcp::endpoint moved_to_local = connections.clients[1].local_endpoint();
  const tcp::endpoint moved_to_remote = connections.clients[1].remote_endpoint();
  table.remove(connections.socket(1));
  ASSERT_EQ(dup2(connections.socket(2), connections.socket(1)), connections.socket(1));
  table.add(connections.socket(1), now);  // the same number, another connection
  EXPECT_EQ(transfer.follow(table, moved_to_local.address().to_string().c_str(), moved_to_local.port(),
                            moved_to_remote.address().to_string().c_str(), moved_to_remote.port()),
            std::nullopt);
}

// A connection's silence ends with bytes it brought to a transfer, or with
// bytes waiting for a worker that has not read them yet.
TEST(ConnectionTable, BytesBroughtOrWaitingEndAConnectionsSilence) {
  LoopbackConnections connections(1);
  ConnectionTable table;
  const curl_socket_t socket = connections.socket(0);
  const auto made = ConnectionTable::Clock::now();
  table.add(socket, made);
  EXPECT_FALSE(table.silent_for(socket, 500ms, made + 499ms));
  EXPECT_TRUE(table.silent_for(socket, 500ms, made + 500ms));
  table.heard(socket, made + 400ms);
  EXPECT_FALSE(table.silent_for(socket, 500ms, made + 800ms));
  EXPECT_TRUE(table.silent_for(socket, 500ms, made + 900ms));

  asio::write(connections.servers[0], asio::buffer("x", 1));
  EXPECT_TRUE(testkit::eventually([&] { return !table.silent_for(socket, 500ms, made + 900ms); }));
}

}  // namespace
}  // namespace qs
