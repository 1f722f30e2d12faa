// The enciphered, framed connection to one access point: the connected TCP
// stream (direct or through a proxy tunnel) with its frame codec and buffers.
//
// Read side: next_frame() yields the received frames in order, then the end
// of the stream; after an error it yields that error once and then the end.
// Write side: send() encodes a frame into the write buffer and writes it out.
//
// Threading: one next_frame() and one send() may be in flight at the same
// time on one strand; the read side touches only the receive state and the
// read buffer, the write side only the send state and the write buffer, so
// neither needs a lock. Dropping the transport closes the connection.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "base/asio_coroutine_warnings.h"
#include "base/byte_queue.h"
#include "base/error.h"
#include "session/ap/ap_frame_codec.h"

namespace qs {

class ApTransport {
 public:
  ApTransport(asio::ip::tcp::socket socket, std::span<const std::uint8_t, kApKeySize> send_key,
              std::span<const std::uint8_t, kApKeySize> receive_key);
  ApTransport(ApTransport&&) = default;
  ApTransport& operator=(ApTransport&&) = default;

  // The next frame, or nullopt once the stream has ended. The payload is a
  // view of the read buffer, valid until the next call of next_frame().
  asio::awaitable<Result<std::optional<ApFrame>>> next_frame();

  // Encodes one frame and writes it, with whatever was still buffered.
  asio::awaitable<Result<void>> send(std::uint8_t packet_type, std::span<const std::uint8_t> payload);
  // Writes whatever is still buffered.
  asio::awaitable<Result<void>> flush();

  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  asio::ip::tcp::socket socket_;
  ApFrameEncoder encoder_;
  ApFrameDecoder decoder_;
  ByteQueue read_buffer_;  // read side only
  bool read_ended_ = false;
  std::vector<std::uint8_t> write_buffer_;  // write side only
  std::size_t write_offset_ = 0;            // bytes of write_buffer_ already written
};

}  // namespace qs
