/*
 * Implements the test sinks. RecordingSink logs each start, stop and write under its Control's
 * mutex, injects the failures the test queued and keeps the written samples; the test shares the
 * Control and reads copies of the record from its own thread. BlockingSink pushes samples into a
 * bounded Queue and blocks the player thread while the queue is full. A take frees a slot, and
 * close releases waiting writers.
 */
#include "playback/player/testkit/recording_sink.h"

#include <utility>
#include <variant>

namespace qs::testkit {
namespace {

// A packet without Samples records an empty vector, so the packet list still has one entry per
// successful write.
std::vector<double> samples_of(const AudioPacket& packet) {
  if (const auto* samples = std::get_if<AudioPacket::Samples>(&packet.data)) return *samples;
  return {};
}

}  // namespace

// Returns a copy, so the test can inspect it without holding the lock while the player keeps
// writing.
SinkRecord RecordingSink::Control::record() const {
  quorvane::MutexLock lock(mutex_);
  return record_;
}

void RecordingSink::Control::fail_next(std::string call, SinkError error) {
  quorvane::MutexLock lock(mutex_);
  failures_.emplace_back(std::move(call), std::move(error));
}

SinkEventCallback RecordingSink::Control::state_callback() {
  // The callback holds the Control by shared_ptr and keeps it alive after the sink is gone;
  // shared_from_this requires the Control itself to be owned by a shared_ptr.
  return [control = shared_from_this()](SinkState state) {
    quorvane::MutexLock lock(control->mutex_);
    control->record_.states.push_back(state);
  };
}

void RecordingSink::Control::after_write(std::function<void()> hook) {
  quorvane::MutexLock lock(mutex_);
  after_write_ = std::move(hook);
}

SinkResult RecordingSink::write(AudioPacket packet, Converter&) {
  SinkResult written = call("write", &packet);
  // The hook is copied under the lock and run after release, so a hook calling record() or
  // fail_next does not wait on a lock this thread holds; it runs only after a successful write.
  std::function<void()> hook;
  {
    quorvane::MutexLock lock(control_->mutex_);
    hook = control_->after_write_;
  }
  if (written && hook) hook();
  return written;
}

// The call name is recorded even when it fails. The earliest queued failure with that name is
// consumed, and a failed write stores no samples; for example, two fail_next("write", e) calls
// fail the next two writes.
SinkResult RecordingSink::call(const std::string& name, const AudioPacket* packet) {
  quorvane::MutexLock lock(control_->mutex_);
  control_->record_.calls.push_back(name);
  auto& failures = control_->failures_;
  for (auto it = failures.begin(); it != failures.end(); ++it) {
    if (it->first != name) continue;
    SinkError error = std::move(it->second);
    failures.erase(it);
    return tl::unexpected<SinkError>(std::move(error));
  }
  if (packet != nullptr) control_->record_.packets.push_back(samples_of(*packet));
  return {};
}

std::optional<std::vector<double>> BlockingSink::Queue::take(std::chrono::milliseconds timeout) {
  quorvane::MutexLock lock(mutex_);
  // Returns nullopt if the queue is still empty when the timeout ends; notify_all after the pop
  // wakes a writer waiting for room.
  if (!changed_.wait_for(mutex_, timeout, [&]() QUORVANE_REQUIRES(mutex_) { return !packets_.empty(); })) {
    return std::nullopt;
  }
  std::vector<double> packet = std::move(packets_.front());
  packets_.pop_front();
  changed_.notify_all();
  return packet;
}

void BlockingSink::Queue::close() {
  quorvane::MutexLock lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

SinkResult BlockingSink::write(AudioPacket packet, Converter&) {
  Queue& queue = *queue_;
  quorvane::MutexLock lock(queue.mutex_);
  // Waits until there is room or the queue is closed; with capacity 0, every write waits until
  // close. After close, samples are dropped but the write still reports success.
  queue.changed_.wait(queue.mutex_, [&]() QUORVANE_REQUIRES(queue.mutex_) {
    return queue.closed_ || queue.packets_.size() < queue.capacity_;
  });
  if (!queue.closed_) queue.packets_.push_back(samples_of(packet));
  queue.changed_.notify_all();
  return {};
}

}  // namespace qs::testkit
