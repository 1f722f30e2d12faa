// Sinks for the player's tests.
//
// RecordingSink keeps every call, the samples written and the sink states the
// player reports, and fails the calls a test asks it to fail. BlockingSink
// holds at most `capacity` packets, as the engine's sink holds a bounded feed:
// a write waits while it is full, and the test takes packets out one by one.
//
// Threading: the player thread calls a sink; the test reads its record (or
// takes packets) from its own thread through the shared record.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "playback/sink.h"

namespace qs::testkit {

struct SinkRecord {
  // "start", "stop" and "write", in order.
  std::vector<std::string> calls;
  // The samples of every written packet, one vector per packet.
  std::vector<std::vector<double>> packets;
  // What the sink-event callback was told.
  std::vector<SinkState> states;
};

class RecordingSink final : public Sink {
 public:
  class Control : public std::enable_shared_from_this<Control> {
   public:
    SinkRecord record() const;
    // The next call of that name fails with this error.
    void fail_next(std::string call, SinkError error);
    // A callback for SetSinkEventCallback that records into this sink's states.
    SinkEventCallback state_callback();
    // Runs on the player thread after every successful write.
    void after_write(std::function<void()> hook);

   private:
    friend class RecordingSink;
    mutable quorvane::Mutex mutex_;
    SinkRecord record_ QUORVANE_GUARDED_BY(mutex_);
    std::vector<std::pair<std::string, SinkError>> failures_ QUORVANE_GUARDED_BY(mutex_);
    std::function<void()> after_write_ QUORVANE_GUARDED_BY(mutex_);
  };

  explicit RecordingSink(std::shared_ptr<Control> control = std::make_shared<Control>())
      : control_(std::move(control)) {}
  const std::shared_ptr<Control>& control() const { return control_; }

  SinkResult start() override { return call("start", nullptr); }
  SinkResult stop() override { return call("stop", nullptr); }
  SinkResult write(AudioPacket packet, Converter& converter) override;

 private:
  SinkResult call(const std::string& name, const AudioPacket* packet);
  std::shared_ptr<Control> control_;
};

class BlockingSink final : public Sink {
 public:
  class Queue {
   public:
    explicit Queue(std::size_t capacity) : capacity_(capacity) {}
    // The oldest packet's samples, waiting up to `timeout` for one.
    std::optional<std::vector<double>> take(std::chrono::milliseconds timeout);
    // Writes no longer wait; later packets are dropped.
    void close();

   private:
    friend class BlockingSink;
    quorvane::Mutex mutex_;
    quorvane::CondVar changed_;
    std::deque<std::vector<double>> packets_ QUORVANE_GUARDED_BY(mutex_);
    const std::size_t capacity_;
    bool closed_ QUORVANE_GUARDED_BY(mutex_) = false;
  };

  explicit BlockingSink(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}
  const std::shared_ptr<Queue>& queue() const { return queue_; }

  SinkResult start() override { return {}; }
  SinkResult stop() override { return {}; }
  SinkResult write(AudioPacket packet, Converter& converter) override;

 private:
  std::shared_ptr<Queue> queue_;
};

}  // namespace qs::testkit
