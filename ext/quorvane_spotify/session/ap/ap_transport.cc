/*
 * Moves frames between the codec and the TCP socket with coroutines. next_frame() alternates
 * between asking the decoder for a frame from read_buffer_ and reading up to 16 KiB more from the
 * socket; send() has the encoder append to write_buffer_ and then calls flush(), which writes
 * until write_offset_ reaches the end of the buffer.
 */
#include "session/ap/ap_transport.h"

#include <asio/buffer.hpp>
#include <asio/use_awaitable.hpp>

#include "base/io_error.h"
#include "base/no_throw_awaitable.h"

namespace qs {
namespace {

constexpr std::size_t kReadChunk = 16 * 1024;

}  // namespace

ApTransport::ApTransport(asio::ip::tcp::socket socket, std::span<const std::uint8_t, kApKeySize> send_key,
                         std::span<const std::uint8_t, kApKeySize> receive_key)
    : socket_(std::move(socket)), encoder_(send_key), decoder_(receive_key) {}

asio::awaitable<Result<std::optional<ApFrame>>> ApTransport::next_frame() {
  while (!read_ended_) {
    auto decoded = decoder_.decode(read_buffer_);
    if (!decoded) {
      // Once read_ended_ is set, the loop is skipped and the next call returns the end of the
      // stream, so an error is yielded only once.
      read_ended_ = true;
      co_return fail(std::move(decoded).error());
    }
    if (decoded->has_value()) co_return std::move(*decoded);

    auto room = read_buffer_.prepare(kReadChunk);
    auto [error, count] = co_await socket_.async_read_some(asio::buffer(room.data(), room.size()), kNoThrowAwaitable);
    read_buffer_.commit(count);
    // At end of stream, bytes left in read_buffer_ mean a frame was cut short; an empty buffer
    // falls out of the loop as a clean end.
    if (error == asio::error::eof) {
      read_ended_ = true;
      if (!read_buffer_.empty()) co_return fail(io_error(IoKind::kOther, "bytes remaining on stream"));
    } else if (error) {
      read_ended_ = true;
      co_return fail(io_error_from_code(error));
    }
  }
  co_return std::optional<ApFrame>();
}

asio::awaitable<Result<void>> ApTransport::send(std::uint8_t packet_type, std::span<const std::uint8_t> payload) {
  if (auto encoded = encoder_.encode(packet_type, payload, write_buffer_); !encoded) {
    co_return encoded;
  }
  co_return co_await flush();
}

asio::awaitable<Result<void>> ApTransport::flush() {
  while (write_offset_ < write_buffer_.size()) {
    auto [error, count] = co_await socket_.async_write_some(
        asio::buffer(write_buffer_.data() + write_offset_, write_buffer_.size() - write_offset_), kNoThrowAwaitable);
    // On failure write_offset_ keeps the count already written, so a later flush() resumes from
    // there instead of resending those bytes.
    if (error) co_return fail(io_error_from_code(error));
    if (count == 0) co_return fail(io_error(IoKind::kWriteZero, "failed to write frame to transport"));
    write_offset_ += count;
  }
  write_buffer_.clear();
  write_offset_ = 0;
  co_return Result<void>();
}

}  // namespace qs
