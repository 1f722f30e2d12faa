/*
 * Reassembles Mercury messages that span packets and routes each finished one. dispatch reads the
 * packet head, takes any assembly for that sequence out of the map under the mutex, adds the
 * packet's parts with the lock released, and then either puts the assembly back (flags not final)
 * or decodes the message and passes it to route. route turns an error status, an event no dealer
 * handler claims, or any other finished message into an error, and asks the dealer only about
 * events.
 */
#include "session/core/mercury_manager.h"

#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "session/core/component_log.h"
#include "session/core/dealer_manager.h"
#include "session/core/mercury_error.h"
#include "session/core/packet_type.h"

namespace qs {
namespace {

constexpr std::string_view kMercuryTarget = "brackmoor_core::mercury";

}  // namespace

// Hashes the raw sequence bytes; an empty sequence is a valid key too.
std::size_t MercuryManager::SequenceHash::operator()(const MercuryBytes& sequence) const {
  return std::hash<std::string_view>()(
      std::string_view(reinterpret_cast<const char*>(sequence.data()), sequence.size()));
}

MercuryManager::MercuryManager(SessionWeak session) : session_(std::move(session)) {
  log_component_new("MercuryManager");
}

MercuryManager::~MercuryManager() { log_component_drop("MercuryManager"); }

Result<void> MercuryManager::dispatch(std::uint8_t packet_type, std::span<const std::uint8_t> payload) {
  // A payload whose head cannot be read returns here, before the map is touched.
  MercuryPacketHead head = QS_TRY(read_mercury_head(payload));

  std::optional<MercuryAssembly> assembly;
  {
    quorvane::MutexLock lock(mutex_);
    // Taking the assembly out means a failure further down drops only this message. It also means
    // a continuing message fits back in even when the map holds 64.
    if (auto found = assemblies_.find(head.sequence); found != assemblies_.end()) {
      assembly = std::move(found->second);
      assemblies_.erase(found);
    }
  }
  // The type of this packet, not of the packet that started the message, decides the routing
  // below.
  const bool is_event = packet_type == packet_byte(PacketType::kMercuryEvent);
  if (!assembly) {
    if (!is_event) {
      QS_LOG_WARN(kMercuryTarget, "Ignore seq {} cmd {:x}", head.sequence, packet_type);
      return fail(mercury_error(MercuryErrorCase::kUnexpectedPacketType,
                                std::string(packet_type_name(packet_type).value_or("Unknown"))));
    }
    assembly.emplace();
  }

  // A malformed packet drops its own message only.
  QS_TRY(add_mercury_parts(*assembly, head));

  if (head.flags != kMercuryFlagFinal) {
    quorvane::MutexLock lock(mutex_);
    // Worked case: with 64 open, a continuing sequence was removed above (63) and fits back in,
    // while a new sequence is refused and its assembly is discarded.
    if (assemblies_.size() >= kMaxMercuryAssemblies) {
      return fail(mercury_error(MercuryErrorCase::kTooManyMessages, std::to_string(kMaxMercuryAssemblies)));
    }
    assemblies_.emplace(std::move(head.sequence), std::move(*assembly));
    return {};
  }

  const MercuryResponse response = QS_TRY(finish_mercury_message(std::move(*assembly)));
  return route(packet_type, response);
}

Result<void> MercuryManager::route(std::uint8_t packet_type, const MercuryResponse& response) {
  // Checked before the packet type, so an event with status 503 is logged as an error and the
  // dealer is never asked.
  if (response.status_code >= 400) {
    QS_LOG_ERROR(kMercuryTarget, "error {} for uri {}", response.status_code, response.uri);
    return fail(mercury_error(MercuryErrorCase::kUnhandledResponse, response.debug()));
  }
  if (packet_type == packet_byte(PacketType::kMercuryEvent)) {
    // If the session is gone, upgrade's error is returned instead.
    const Session session = QS_TRY(session_.upgrade());
    if (session.dealer()->has_message_handler(response.uri)) {
      QS_LOG_TRACE(kMercuryTarget, "mercury response <{}> is handled by dealer", response.uri);
      return {};
    }
    QS_LOG_DEBUG(kMercuryTarget, "unknown subscription uri={}", response.uri);
    QS_LOG_TRACE(kMercuryTarget, "response pushed over Mercury: {}", response.debug());
    return fail(mercury_error(MercuryErrorCase::kUnhandledResponse, response.debug()));
  }
  QS_LOG_ERROR(kMercuryTarget, "can't handle Mercury response: {}", response.debug());
  return fail(mercury_error(MercuryErrorCase::kUnhandledResponse, response.debug()));
}

void MercuryManager::shutdown() {
  // Declared before the lock, so it is destroyed after the lock is released and the assemblies are
  // freed outside the mutex.
  std::unordered_map<MercuryBytes, MercuryAssembly, SequenceHash> dropped;
  quorvane::MutexLock lock(mutex_);
  dropped.swap(assemblies_);
}

std::size_t MercuryManager::open_assemblies() const {
  quorvane::MutexLock lock(mutex_);
  return assemblies_.size();
}

}  // namespace qs
