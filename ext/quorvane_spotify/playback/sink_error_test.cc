/*
 * Checks that each kind of sink error prints its own prefix before the sink's text, and that an
 * error a sink returns from write reaches the caller with that text intact.
 */
#include "playback/sink_error.h"

#include "playback/sink.h"

#include <gtest/gtest.h>

namespace qs {
namespace {

TEST(SinkError, DisplaysItsPrefixAndTheSinksText) {
  struct Case {
    SinkError::Kind kind;
    std::string text;
  };
  // One case per kind, all with the same text "gone", so a mismatch can only come from the prefix.
  const Case cases[] = {
      {SinkError::Kind::kNotConnected, "Audio Sink Error Not Connected: gone"},
      {SinkError::Kind::kConnectionRefused, "Audio Sink Error Connection Refused: gone"},
      {SinkError::Kind::kOnWrite, "Audio Sink Error On Write: gone"},
      {SinkError::Kind::kInvalidParameters, "Audio Sink Error Invalid Parameters: gone"},
      {SinkError::Kind::kChangingState, "Audio Sink Error Changing State: gone"},
  };
  for (const Case& c : cases) EXPECT_EQ(SinkError(c.kind, "gone").text(), c.text);
  // Uses the exact text SamplesOnlySink returns, tying this test to the one below.
  EXPECT_EQ(SinkError(SinkError::Kind::kOnWrite, "raw passthrough is not supported").text(),
            "Audio Sink Error On Write: raw passthrough is not supported");
}

// A sink of the engine's kind: refuses raw packets.
class SamplesOnlySink final : public Sink {
 public:
  SinkResult start() override { return {}; }
  SinkResult stop() override { return {}; }
  // Accepts sample data and fails only on raw data, with an On Write error; start and stop always
  // succeed.
  SinkResult write(AudioPacket packet, Converter&) override {
    if (std::holds_alternative<AudioPacket::Raw>(packet.data)) {
      return tl::unexpected(SinkError(SinkError::Kind::kOnWrite, "raw passthrough is not supported"));
    }
    return {};
  }
};

TEST(SinkError, ReachesThePlayerThroughWrite) {
  SamplesOnlySink sink;
  Converter converter(nullptr);
  EXPECT_TRUE(sink.write(AudioPacket{AudioPacket::Samples{0.5, -0.5}}, converter).has_value());
  // SinkResult is nodiscard, so the refusal is kept and its error read back.
  const SinkResult refused = sink.write(AudioPacket{AudioPacket::Raw{1, 2}}, converter);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "Audio Sink Error On Write: raw passthrough is not supported");
}

}  // namespace
}  // namespace qs
