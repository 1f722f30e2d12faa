// Channel packets (StreamChunkRes, ChannelError) and every other packet type
// through the session's handling of one received packet. The first byte is
// the packet type.
#include <asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <span>

#include "session/core/packet_dispatch.h"
#include "session/core/session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static asio::io_context* io = new asio::io_context();
  static qs::Session* session = new qs::Session(qs::Session::create(
      qs::SessionConfig::default_config(), nullptr, qs::SessionRuntime{io->get_executor(), io->get_executor()}));
  if (size == 0) return 0;
  qs::KeepAlive keep_alive;
  (void)qs::handle_packet(*session, keep_alive, qs::SessionTimings{}, data[0], std::span(data + 1, size - 1));
  return 0;
}
