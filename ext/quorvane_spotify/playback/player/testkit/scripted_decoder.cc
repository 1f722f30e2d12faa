/*
 * Plays back a script of decoded packets and failures as an AudioDecoder, with every member of the
 * shared Script guarded by its one mutex so the test and the player thread can both use it. The
 * constructor feeds the first steps through add. seek records the asked position, takes the next
 * queued answer if there is one, and moves the cursor to the first packet at or after where it
 * landed. next_packet then walks that cursor forward and counts each call.
 */
#include "playback/player/testkit/scripted_decoder.h"

#include <deque>
#include <utility>

namespace qs::testkit {

DecoderStep samples_at(std::uint32_t position_ms, std::vector<double> samples, bool skipped) {
  return DecodedPacket{PacketPosition{position_ms, skipped}, AudioPacket{std::move(samples)}};
}

void ScriptedDecoder::Script::add(DecoderStep step) {
  quorvane::MutexLock lock(mutex_);
  steps_.push_back(std::move(step));
}

void ScriptedDecoder::Script::answer_next_seek(SeekAnswer answer) {
  quorvane::MutexLock lock(mutex_);
  seek_answers_.push_back(std::move(answer));
}

std::vector<std::uint32_t> ScriptedDecoder::Script::seeks() const {
  quorvane::MutexLock lock(mutex_);
  return seeks_;
}

int ScriptedDecoder::Script::packets_asked() const {
  quorvane::MutexLock lock(mutex_);
  return packets_asked_;
}

ScriptedDecoder::ScriptedDecoder(std::vector<DecoderStep> steps) : script_(std::make_shared<Script>()) {
  for (DecoderStep& step : steps) script_->add(std::move(step));
}

Result<std::uint32_t> ScriptedDecoder::seek(std::uint32_t position_ms) {
  Script& script = *script_;
  quorvane::MutexLock lock(script.mutex_);
  script.seeks_.push_back(position_ms);
  // Without a queued answer the seek lands exactly where it was asked, so a seek to 3000 returns
  // 3000.
  SeekAnswer answer = position_ms;
  if (!script.seek_answers_.empty()) {
    answer = std::move(script.seek_answers_.front());
    script.seek_answers_.pop_front();
  }
  // A failing answer is still consumed and its seek recorded, but next_ stays where it was.
  if (auto* failure = std::get_if<DecoderFailure>(&answer)) return fail(decoder_error(failure->text));
  const std::uint32_t reached = std::get<std::uint32_t>(answer);
  // Rescans from the start, skipping failures and earlier packets. With packets at 0, 1000 and
  // 2000 and a landing at 1500, next_ stops on the 2000 packet. Past every packet it ends at
  // steps_.size(), which is the end of the stream.
  script.next_ = 0;
  while (script.next_ < script.steps_.size()) {
    const auto* packet = std::get_if<DecodedPacket>(&script.steps_[script.next_]);
    if (packet != nullptr && packet->position.position_ms >= reached) break;
    ++script.next_;
  }
  return reached;
}

Result<std::optional<DecodedPacket>> ScriptedDecoder::next_packet() {
  Script& script = *script_;
  quorvane::MutexLock lock(script.mutex_);
  // Counted before the end check, so calls made after the script ends count too.
  ++script.packets_asked_;
  // The empty optional is the end of the stream. Every later call returns it again without moving
  // next_.
  if (script.next_ >= script.steps_.size()) return std::optional<DecodedPacket>();
  const DecoderStep& step = script.steps_[script.next_++];
  // The failure step is consumed, so the next call goes on to the step after it.
  if (const auto* failure = std::get_if<DecoderFailure>(&step)) return fail(decoder_error(failure->text));
  return std::optional<DecodedPacket>(std::get<DecodedPacket>(step));
}

}  // namespace qs::testkit
