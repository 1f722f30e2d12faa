// The two tasks of a connected session, and how each received packet is
// handled. For the session layer's own files and tests.
//
// The sending task writes queued packets to the access point in order; when
// the queue closes (the session ended) it flushes and shuts the sending
// direction down. The dispatch task reads every packet, answers the service's
// keep-alive and hands each packet to its handler; it holds only a SessionWeak,
// upgraded for one packet at a time. Reader, writer and keep-alive timer share
// the transport on one strand per connection, so none of them locks.
//
// Keep-alive: the service sends Ping; the Pong is due a while after it, and
// its PongAck is expected in turn. A deadline passing while a Ping or a
// PongAck is awaited means the connection is lost: the session is shut down
// and the task ends with a timed-out error naming the phase.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "session/ap/ap_transport.h"
#include "session/core/session.h"
#include "session/core/session_shared.h"

namespace qs {

enum class KeepAlivePhase : std::uint8_t { kExpectingPing = 0, kPendingPong = 1, kExpectingPongAck = 2 };

// "ExpectingPing", "PendingPong", "ExpectingPongAck".
std::string_view keep_alive_phase_name(KeepAlivePhase phase);

struct KeepAlive {
  KeepAlivePhase phase = KeepAlivePhase::kExpectingPing;
  std::chrono::steady_clock::time_point deadline;
};

// Handles one received packet by its type (a Ping or PongAck moves
// `keep_alive` on). Unknown and ignored types answer SessionError Packet.
Result<void> handle_packet(const Session& session, KeepAlive& keep_alive, const SessionTimings& timings,
                           std::uint8_t packet_type, std::span<const std::uint8_t> payload);

// b"..." with printable ASCII as it is and every other byte escaped.
std::string byte_string_literal(std::span<const std::uint8_t> bytes);

// Starts the sending task on `queue` and the dispatch task, both on a new
// strand of the session's runtime; nothing keeps a handle to either.
void start_connection_tasks(const Session& session, ApTransport transport, PacketQueue::Receiver queue);

}  // namespace qs
