#include "reserved_port.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace quorvane::testing {
namespace {

bool connects(std::uint16_t port) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  asio::error_code error;
  socket.connect({asio::ip::address_v4::loopback(), port}, error);
  return !error;
}

// Refused while held, served while a server of the test listens on it, refused again after.
TEST(ReservedPort, RefusesUntilAServerListensOnIt) {
  const ReservedPort reserved;
  EXPECT_FALSE(connects(reserved.port()));
  {
    asio::io_context io;
    asio::ip::tcp::acceptor server(io, {asio::ip::address_v4::loopback(), reserved.port()});
    EXPECT_TRUE(connects(reserved.port()));
  }
  EXPECT_FALSE(connects(reserved.port()));
}

}  // namespace
}  // namespace quorvane::testing
