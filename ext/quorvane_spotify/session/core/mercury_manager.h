// MercuryManager: the receiving side of Mercury (packets 0xb2 MercuryReq,
// 0xb3 MercurySub, 0xb4 MercuryUnsub, 0xb5 MercuryEvent). It reassembles
// messages that span packets, decodes a completed message's header and routes
// it: events the dealer claims are dropped quietly, everything else is logged
// and reported back as an error. This client sends no Mercury request, so only
// an event can start a message.
//
// Errors of dispatch (see mercury_error.h): an unexpected packet type, an
// unhandled response, a malformed packet (that packet only; other messages in
// progress stay), or a 65th unfinished message.
//
// Threading: dispatch runs on the connection's dispatch task, one packet at a
// time; the assembly map is under the component mutex, taken at most twice a
// packet and never while logging or asking the dealer.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>

#include "base/error.h"
#include "common/mutex.h"
#include "session/core/mercury_message.h"
#include "session/core/session.h"

namespace qs {

// Unfinished messages kept at once; a packet that would start one more fails.
inline constexpr std::size_t kMaxMercuryAssemblies = 64;

class MercuryManager {
 public:
  explicit MercuryManager(SessionWeak session);  // "new MercuryManager"
  ~MercuryManager();                             // "drop MercuryManager"
  MercuryManager(const MercuryManager&) = delete;
  MercuryManager& operator=(const MercuryManager&) = delete;

  Result<void> dispatch(std::uint8_t packet_type, std::span<const std::uint8_t> payload);

  // Drops every unfinished message.
  void shutdown();

  std::size_t open_assemblies() const;

 private:
  struct SequenceHash {
    std::size_t operator()(const MercuryBytes& sequence) const;
  };

  Result<void> route(std::uint8_t packet_type, const MercuryResponse& response);

  SessionWeak session_;
  mutable quorvane::Mutex mutex_;
  std::unordered_map<MercuryBytes, MercuryAssembly, SequenceHash> assemblies_ QUORVANE_GUARDED_BY(mutex_);
};

}  // namespace qs
