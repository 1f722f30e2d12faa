/*
 * Runs the two sides of a connected session and routes each received packet.
 * start_connection_tasks puts a Connection on a new strand and spawns run_sender, which drains the
 * outgoing queue, plus a DispatchTask with two coroutines. read pulls frames and passes each one
 * through handle_packet; keep_alive waits on a timer whose deadline handle_packet moves as Ping
 * and PongAck arrive. Both coroutines share the task through shared_ptr and the ended_ flag, and
 * whichever side ends the task stops the other, by cancelling the timer or by emitting the
 * reader's cancellation signal.
 */
#include "session/core/packet_dispatch.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "base/io_error.h"
#include "base/logging.h"
#include "base/no_throw_awaitable.h"
#include "base/utf8_check.h"
#include "session/core/account_type.h"
#include "session/core/channel_manager.h"
#include "session/core/mercury_manager.h"
#include "session/core/packet_type.h"
#include "session/core/product_info.h"
#include "session/core/session_error.h"
#include "session/core/component_log.h"

namespace qs {
namespace {

using Clock = std::chrono::steady_clock;

// Returns before reading the clock or formatting when trace logging is off, since this runs for
// every Ping, PongAck and Pong.
void log_keep_alive(const KeepAlive& keep_alive) {
  if (!log_enabled(LogLevel::kTrace)) return;
  const auto left = keep_alive.deadline - Clock::now();
  // A deadline already behind now prints "inf"; otherwise the seconds left are printed with one
  // decimal, so 80 s left prints "80.0".
  const std::string timeout =
      left < Clock::duration::zero()
          ? std::string("inf")
          : fmt::format("{:.1f}", std::chrono::duration<double>(left).count());
  QS_LOG_TRACE(kSessionTarget, "keep-alive state: {}, timeout in {}", keep_alive_phase_name(keep_alive.phase),
               timeout);
}

// A view over the payload bytes, neither copied nor checked; it is valid only while the payload
// is.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Result<void> handle_country_code(const Session& session, std::span<const std::uint8_t> payload) {
  const std::string_view country = as_text(payload);
  // Fails before logging or storing, so an invalid code leaves the previous country in place.
  QS_TRY(check_utf8(country));
  QS_LOG_INFO(kSessionTarget, "Country: {}", debug_quote(country));
  // Copied into a string here because the view dies with the packet buffer.
  session.set_country(std::string(country));
  return {};
}

Result<void> handle_product_info(const Session& session, std::span<const std::uint8_t> payload) {
  // A parse failure returns early and leaves the stored attributes untouched.
  UserAttributes attributes = QS_TRY(parse_product_info(as_text(payload)));
  QS_LOG_TRACE(kSessionTarget, "Received product info: {}", attribute_listing(attributes));
  // Runs before the attributes are stored; its outcome does not decide whether they are stored.
  check_account_type(attributes);
  session.set_user_attributes(std::move(attributes));
  return {};
}

// The state of one connection, shared by its reader, writer and timer, all on
// `strand`.
struct Connection {
  Connection(asio::strand<asio::any_io_executor> executor, ApTransport connected)
      : strand(std::move(executor)), transport(std::move(connected)) {}
  asio::strand<asio::any_io_executor> strand;
  ApTransport transport;
};

// Owns the receiving side. The reader and keep-alive coroutines each hold a shared_ptr to it, so
// it is destroyed, logging "drop Dispatch", only after both have returned.
class DispatchTask {
 public:
  DispatchTask(std::shared_ptr<Connection> connection, SessionWeak session, SessionTimings timings)
      : connection_(std::move(connection)),
        session_(std::move(session)),
        timings_(timings),
        timer_(connection_->strand),
        stop_reader_(std::make_shared<asio::cancellation_signal>()) {
    // No Ping has been seen yet, so the first deadline uses first_ping; if it passes while still
    // in ExpectingPing, the connection counts as lost.
    keep_alive_.deadline = Clock::now() + timings_.first_ping;
    timer_.expires_at(keep_alive_.deadline);
  }
  ~DispatchTask() { QS_LOG_DEBUG(kSessionTarget, "drop Dispatch"); }

  const std::shared_ptr<asio::cancellation_signal>& stop_reader() const { return stop_reader_; }

  static asio::awaitable<void> read(std::shared_ptr<DispatchTask> self) {
    for (;;) {
      // One awaited frame per loop; a failed read arrives as an error value for dispatch to
      // handle.
      Result<std::optional<ApFrame>> next = co_await self->connection_->transport.next_frame();
      // ended_ is checked first because the timer may have ended the task while this read was
      // pending; the frame is then dropped without being handled.
      if (self->ended_ || !self->dispatch(std::move(next))) co_return;
    }
  }

  // Loops across deadline moves: each wake either finds ended_, finds a later deadline and waits
  // again, or handles the passed deadline.
  static asio::awaitable<void> keep_alive(std::shared_ptr<DispatchTask> self) {
    while (!self->ended_) {
      // In asio, expires_at on a pending wait cancels that wait, so this also wakes when a packet
      // moves the deadline. The wait's outcome is not checked; ended_ and expiry decide what
      // follows.
      co_await self->timer_.async_wait(kNoThrowAwaitable);
      if (self->ended_) co_return;
      // A packet moved the deadline while the wait ran.
      if (self->timer_.expiry() > Clock::now()) continue;
      // Reached only when the current deadline is really behind now.
      self->deadline_passed();
    }
  }

 private:
  // One received packet, or the end of the stream. False when the task ended.
  bool dispatch(Result<std::optional<ApFrame>> next) {
    // The task holds the session weakly; once every strong holder is gone, the next packet ends
    // the task without an error line.
    const std::optional<Session> session = session_.try_upgrade();
    if (!session) {
      end(std::nullopt);
      return false;
    }
    // A failed read shuts the session down, and its error is logged as the task's last line.
    if (!next) {
      QS_LOG_ERROR(kSessionTarget, "Connection to server closed.");
      session->shutdown();
      end(std::move(next).error());
      return false;
    }
    // The peer ended the stream cleanly: this is logged as a warning and carries no error.
    if (!next->has_value()) {
      QS_LOG_WARN(kSessionTarget, "Connection to server closed.");
      session->shutdown();
      end(std::nullopt);
      return false;
    }
    // Any packet, whatever its type or outcome, counts as a sign of life.
    session->update_last_ping();
    const ApFrame& frame = **next;
    // Kept so that the timer is rearmed only when handle_packet really moved the deadline, because
    // rearming cancels the pending wait and wakes the keep-alive loop.
    const auto deadline = keep_alive_.deadline;
    if (auto handled = handle_packet(*session, keep_alive_, timings_, frame.packet_type, frame.payload); !handled) {
      // A packet that cannot be handled is logged and skipped; the connection goes on.
      QS_LOG_DEBUG(kSessionTarget, "could not dispatch command: {}", handled.error().text());
    }
    if (keep_alive_.deadline != deadline) timer_.expires_at(keep_alive_.deadline);
    return true;
  }

  // Called when the timer finds its deadline behind now; the phase decides whether the Pong is due
  // or the connection is lost.
  void deadline_passed() {
    const std::optional<Session> session = session_.try_upgrade();
    if (!session) {
      end_from_timer(std::nullopt);
      return;
    }
    if (keep_alive_.phase == KeepAlivePhase::kPendingPong) {
      QS_LOG_TRACE(kSessionTarget, "Sending Pong");
      // A Pong that cannot be queued is dropped: the missing PongAck ends the connection.
      (void)session->send_packet(packet_byte(PacketType::kPong), {0, 0, 0, 0});
      // After the Pong, the PongAck is awaited for pong_ack. The timer is rearmed here directly
      // because no packet moved the deadline.
      keep_alive_.phase = KeepAlivePhase::kExpectingPongAck;
      keep_alive_.deadline = Clock::now() + timings_.pong_ack;
      timer_.expires_at(keep_alive_.deadline);
      log_keep_alive(keep_alive_);
      return;
    }
    // In ExpectingPing or ExpectingPongAck, a passed deadline means the peer went silent. Shutdown
    // is skipped if the session is already invalid.
    if (!session->is_invalid()) session->shutdown();
    end_from_timer(io_error(IoKind::kTimedOut, fmt::format("session lost connection to server ({})",
                                                           keep_alive_phase_name(keep_alive_.phase))));
  }

  // Ends the task; the final error, if any, is the last line it writes. The
  // timer wakes and returns; the reader returns after its current read.
  void end(std::optional<Error> error) {
    // Set before the cancel so that the woken keep-alive coroutine sees it and returns.
    ended_ = true;
    timer_.cancel();
    if (error) QS_LOG_ERROR(kSessionTarget, "{}", error->text());
  }

  // The same from the timer's side, which also cuts the read in progress short.
  void end_from_timer(std::optional<Error> error) {
    end(std::move(error));
    // Terminal cancellation through the slot bound to the reader in start_connection_tasks cuts
    // short a pending next_frame.
    stop_reader_->emit(asio::cancellation_type::terminal);
  }

  const std::shared_ptr<Connection> connection_;
  const SessionWeak session_;
  const SessionTimings timings_;
  // Bound to the connection's strand, like both coroutines, so its expiry and ended_ are never
  // touched concurrently.
  asio::steady_timer timer_;
  KeepAlive keep_alive_;
  bool ended_ = false;
  // Ends a read in progress when the timer ends the task.
  const std::shared_ptr<asio::cancellation_signal> stop_reader_;
};

// Shared by every failure path of run_sender: it logs the error and shuts the session down only if
// the session still exists and is not yet invalid.
void sending_failed(const SessionWeak& weak, const Error& error) {
  QS_LOG_ERROR(kSessionTarget, "{}", error.text());
  if (const auto session = weak.try_upgrade(); session && !session->is_invalid()) session->shutdown();
}

// Holds the Connection by shared_ptr, so the transport lives as long as sending does, whatever
// happens to the dispatch task.
asio::awaitable<void> run_sender(std::shared_ptr<Connection> connection, PacketQueue::Receiver queue,
                                 SessionWeak session) {
  for (;;) {
    std::optional<OutgoingPacket> packet = co_await queue.receive();
    // An empty result means the queue closed, which happens when the session ended. A send failure
    // instead returns at once, without flushing.
    if (!packet) break;
    // Packets go out one at a time in queue order; the next is not taken until this send
    // completes.
    const Result<void> sent = co_await connection->transport.send(packet->type, packet->payload);
    if (!sent) {
      sending_failed(session, sent.error());
      co_return;
    }
  }
  // The session ended: what is still buffered goes out, then the peer reads
  // the end of the stream.
  if (const Result<void> flushed = co_await connection->transport.flush(); !flushed) {
    sending_failed(session, flushed.error());
    co_return;
  }
  asio::error_code closed;
  // The error_code overload reports a failure in `closed` instead of throwing.
  connection->transport.socket().shutdown(asio::ip::tcp::socket::shutdown_send, closed);
  if (closed) sending_failed(session, io_error_from_code(closed));
}

}  // namespace

std::string_view keep_alive_phase_name(KeepAlivePhase phase) {
  switch (phase) {
    case KeepAlivePhase::kExpectingPing: return "ExpectingPing";
    case KeepAlivePhase::kPendingPong: return "PendingPong";
    case KeepAlivePhase::kExpectingPongAck: return "ExpectingPongAck";
  }
  // Reached only for a value outside the enum, such as one cast from a raw byte.
  return "ExpectingPing";
}

// For example, the bytes 0, 'a', '"', '\\', 0x7f, '\n' give b"\0a\"\\\x7f\n", as the tests expect.
std::string byte_string_literal(std::span<const std::uint8_t> bytes) {
  std::string out = "b\"";
  for (const std::uint8_t byte : bytes) {
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        // 0x7f and every byte from 0x80 up fall outside this range and are written as two-digit
        // hex escapes.
        if (byte >= 0x20 && byte < 0x7f) {
          out.push_back(static_cast<char>(byte));
        } else {
          fmt::format_to(std::back_inserter(out), "\\x{:02x}", byte);
        }
    }
  }
  out.push_back('"');
  return out;
}

Result<void> handle_packet(const Session& session, KeepAlive& keep_alive, const SessionTimings& timings,
                           std::uint8_t packet_type, std::span<const std::uint8_t> payload) {
  // A type with no name is rejected before the switch and logged in hex: 0x99 logs "99", while the
  // error text carries 153.
  const std::optional<std::string_view> name = packet_type_name(packet_type);
  if (!name) {
    QS_LOG_TRACE(kSessionTarget, "Ignoring unknown packet {:x}", packet_type);
    return fail(session_unknown_packet(packet_type));
  }
  switch (static_cast<PacketType>(packet_type)) {
    // The Ping payload is not read. A Ping in any phase restarts the wait for the Pong, with a
    // warning when it arrives outside ExpectingPing.
    case PacketType::kPing:
      QS_LOG_TRACE(kSessionTarget, "Received Ping");
      if (keep_alive.phase != KeepAlivePhase::kExpectingPing) {
        QS_LOG_WARN(kSessionTarget, "Received unexpected Ping from server");
      }
      keep_alive.phase = KeepAlivePhase::kPendingPong;
      keep_alive.deadline = Clock::now() + timings.pong_delay;
      log_keep_alive(keep_alive);
      QS_LOG_DEBUG(kSessionTarget, "Session strong={} weak={}", session.strong_count(), session.weak_count());
      return {};
    case PacketType::kPongAck:
      QS_LOG_TRACE(kSessionTarget, "Received PongAck");
      if (keep_alive.phase != KeepAlivePhase::kExpectingPongAck) {
        QS_LOG_WARN(kSessionTarget, "Received unexpected PongAck from server");
      }
      // A PongAck in any phase returns to ExpectingPing with the next_ping deadline.
      keep_alive.phase = KeepAlivePhase::kExpectingPing;
      keep_alive.deadline = Clock::now() + timings.next_ping;
      log_keep_alive(keep_alive);
      return {};
    case PacketType::kCountryCode:
      return handle_country_code(session, payload);
    case PacketType::kProductInfo:
      return handle_product_info(session, payload);
    // Channel and Mercury packets are passed on with their raw type so that the manager can tell
    // the kinds apart.
    case PacketType::kStreamChunkRes:
    case PacketType::kChannelError:
      return session.channel()->dispatch(packet_type, payload);
    case PacketType::kMercuryReq:
    case PacketType::kMercurySub:
    case PacketType::kMercuryUnsub:
    case PacketType::kMercuryEvent:
      return session.mercury()->dispatch(packet_type, payload);
    // Known types that need no action succeed without logging.
    case PacketType::kSecretBlock:
    case PacketType::kUnknownDataAllZeros:
    case PacketType::kLegacyWelcome:
    case PacketType::kLicenseVersion:
      return {};
    // Named types with no handler, such as Image, are logged with their payload escaped and fail
    // the same way as unknown ones.
    default:
      QS_LOG_TRACE(kSessionTarget, "Ignoring {} packet with data {}", *name, byte_string_literal(payload));
      return fail(session_unknown_packet(packet_type));
  }
}

void start_connection_tasks(const Session& session, ApTransport transport, PacketQueue::Receiver queue) {
  auto connection =
      std::make_shared<Connection>(asio::make_strand(session.runtime().executor), std::move(transport));
  // The sender and both dispatch coroutines run on this one strand, so they share the transport
  // without locks.
  asio::co_spawn(connection->strand, run_sender(connection, std::move(queue), session.downgrade()), asio::detached);

  // Every spawn is detached; the DispatchTask lives through the shared_ptrs held by its two
  // coroutines.
  auto task = std::make_shared<DispatchTask>(connection, session.downgrade(), session.options().timings);
  // The timer already points at first_ping, set by the constructor, when this coroutine starts.
  asio::co_spawn(connection->strand, DispatchTask::keep_alive(task), asio::detached);
  // The completion handler keeps the signal, whose slot it is bound to, alive.
  const auto signal = task->stop_reader();
  asio::co_spawn(connection->strand, DispatchTask::read(std::move(task)),
                 asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr) {}));
}

}  // namespace qs
