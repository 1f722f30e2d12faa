// A decoder that plays a script: packets with their positions, failures, and
// the positions its seeks reach; it records the seeks asked of it. The end of
// the script is the end of the stream. A seek goes on from the first packet at
// or after the position it reached.
//
// Threading: the player thread decodes; the test reads and extends the script
// through the shared Script from any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/mutex.h"
#include "playback/audio_decoder.h"

namespace qs::testkit {

struct DecoderFailure {
  std::string text;
};

using DecoderStep = std::variant<DecodedPacket, DecoderFailure>;
// Where a seek lands, or why it fails.
using SeekAnswer = std::variant<std::uint32_t, DecoderFailure>;

// A packet of samples at a position.
DecoderStep samples_at(std::uint32_t position_ms, std::vector<double> samples, bool skipped = false);

class ScriptedDecoder final : public AudioDecoder {
 public:
  class Script {
   public:
    void add(DecoderStep step);
    // The next seek lands here (or fails); without an answer a seek lands
    // where it was asked to.
    void answer_next_seek(SeekAnswer answer);
    std::vector<std::uint32_t> seeks() const;
    int packets_asked() const;

   private:
    friend class ScriptedDecoder;
    mutable quorvane::Mutex mutex_;
    std::vector<DecoderStep> steps_ QUORVANE_GUARDED_BY(mutex_);
    std::size_t next_ QUORVANE_GUARDED_BY(mutex_) = 0;
    std::deque<SeekAnswer> seek_answers_ QUORVANE_GUARDED_BY(mutex_);
    std::vector<std::uint32_t> seeks_ QUORVANE_GUARDED_BY(mutex_);
    int packets_asked_ QUORVANE_GUARDED_BY(mutex_) = 0;
  };

  explicit ScriptedDecoder(std::vector<DecoderStep> steps = {});
  const std::shared_ptr<Script>& script() const { return script_; }

  Result<std::uint32_t> seek(std::uint32_t position_ms) override;
  Result<std::optional<DecodedPacket>> next_packet() override;

 private:
  std::shared_ptr<Script> script_;
};

}  // namespace qs::testkit
