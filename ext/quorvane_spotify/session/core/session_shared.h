// The record behind every Session: for the session layer's own files only.
//
// Locks (order in base/lock_order.h): `data_mutex` guards the user data;
// `packet_sender_mutex` guards the set-once sending side of the outgoing packet
// queue; each component slot is filled under its own once_flag. None is held
// across a wait or a log line.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "base/session_config.h"
#include "base/unbounded_channel.h"
#include "base/user_data.h"
#include "session/core/session.h"
#include "session/core/session_options.h"

namespace qs {

class Cache;
class HttpClient;

struct OutgoingPacket {
  std::uint8_t type = 0;
  std::vector<std::uint8_t> payload;
};
using PacketQueue = UnboundedChannel<OutgoingPacket>;

struct SessionData {
  std::string client_id;
  std::vector<std::uint8_t> auth_data;
  std::string country;
  std::string username;
  UserAttributes user_attributes;
  bool invalid = false;
};

struct ComponentSlotState {
  std::once_flag built;
  std::shared_ptr<void> component;  // written once, under `built`
};

class SessionShared {
 public:
  SessionShared(SessionConfig config, std::shared_ptr<Cache> cache, SessionRuntime runtime,
                SessionOptions options);
  // Writes "drop Session", then ends the members in declaration order. Runs
  // on whichever thread released the last Session, and only releases.
  ~SessionShared();
  SessionShared(const SessionShared&) = delete;
  SessionShared& operator=(const SessionShared&) = delete;

  // In the order the record ends them.
  const SessionConfig config;
  quorvane::SharedMutex data_mutex QUORVANE_ACQUIRED_AFTER(packet_sender_mutex);
  SessionData data QUORVANE_GUARDED_BY(data_mutex);
  std::unique_ptr<HttpClient> http_client;
  quorvane::Mutex packet_sender_mutex;
  std::optional<PacketQueue::Sender> packet_sender QUORVANE_GUARDED_BY(packet_sender_mutex);
  std::array<ComponentSlotState, kComponentSlotCount> components;
  std::shared_ptr<Cache> cache;
  std::atomic<std::uint64_t> last_ping_ms{0};
  const SessionRuntime runtime;
  const SessionOptions options;
  const std::shared_ptr<std::atomic<long>> weak_count = std::make_shared<std::atomic<long>>(0);
};

// The record of a Session, for the session layer's own files.
struct SessionAccess {
  static SessionShared& record(const Session& session) { return *session.shared_; }
};

}  // namespace qs
