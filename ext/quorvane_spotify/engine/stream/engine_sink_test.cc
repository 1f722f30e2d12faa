#include "engine/stream/engine_sink.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/stream/sink_target.h"
#include "playback/converter.h"

namespace qs {
namespace {

// The player's converter, which the sink leaves unused.
Converter& converter() {
  static Converter* made = new Converter(make_tpdf_ditherer);
  return *made;
}

std::vector<float> drain(PcmFeed& feed) {
  std::vector<float> samples(feed.buffered());
  const int64_t frames = feed.read(samples.data(), samples.size());
  samples.resize(frames > 0 ? static_cast<std::size_t>(frames) * 2 : 0);
  return samples;
}

enum class Feed { kOpen, kStopped, kNone };

struct WriteCase {
  const char* name;
  AudioPacket packet;
  Feed feed;
  std::string error;            // the sink error's text; empty for success
  std::vector<float> received;  // what the feed then holds
};

// Values that change when narrowed (0.1, 1/3), beyond ±1, and the float
// range's edge cases; each expectation written out by hand.
const WriteCase kWriteCases[] = {
    {"samples narrowed one by one",
     AudioPacket{std::vector<double>{0.1, -1.0 / 3.0, 1.5, -2.25, 0.0, -0.0}},
     Feed::kOpen,
     "",
     {0.1f, -1.0f / 3.0f, 1.5f, -2.25f, 0.0f, -0.0f}},
    {"rounding to nearest, not toward zero",
     AudioPacket{std::vector<double>{1.0 + 0x1.8p-24, -(1.0 + 0x1.8p-24)}},
     Feed::kOpen,
     "",
     {1.0f + 0x1p-23f, -(1.0f + 0x1p-23f)}},
    {"raw data refused", AudioPacket{std::vector<std::uint8_t>{1, 2, 3, 4}}, Feed::kOpen,
     "Audio Sink Error On Write: raw passthrough is not supported", {}},
    {"a stopped feed drops the packet", AudioPacket{std::vector<double>{0.5, 0.5}}, Feed::kStopped, "", {}},
    {"no feed drops the packet", AudioPacket{std::vector<double>{0.5, 0.5}}, Feed::kNone, "", {}},
};

TEST(EngineSink, WritesNarrowedSamplesIntoTheTargetsFeed) {
  for (const WriteCase& c : kWriteCases) {
    SCOPED_TRACE(c.name);
    auto target = std::make_shared<SinkTarget>();
    std::shared_ptr<PcmFeed> feed = PcmFeed::create();
    feed->stop.store(c.feed == Feed::kStopped);
    if (c.feed != Feed::kNone) target->set_feed(feed);
    EngineSink sink(target);
    EXPECT_TRUE(sink.start().has_value());
    const SinkResult result = sink.write(c.packet, converter());
    EXPECT_EQ(result.has_value() ? "" : result.error().text(), c.error);
    EXPECT_TRUE(sink.stop().has_value());
    const std::vector<float> received = drain(*feed);
    ASSERT_EQ(received.size(), c.received.size());
    for (std::size_t i = 0; i < received.size(); ++i) {
      // Bit for bit: -0.0 must stay negative zero.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(received[i]), std::bit_cast<std::uint32_t>(c.received[i])) << i;
    }
  }
}

TEST(EngineSink, ReusesItsBufferAcrossPacketsOfEverySize) {
  auto target = std::make_shared<SinkTarget>();
  std::shared_ptr<PcmFeed> feed = PcmFeed::create();
  target->set_feed(feed);
  EngineSink sink(target);
  std::vector<float> expected;
  for (std::size_t size : {4096u, 2u, 0u, 1000u}) {
    std::vector<double> samples(size);
    for (std::size_t i = 0; i < size; ++i) samples[i] = static_cast<double>(expected.size() + i) / 3.0;
    for (double sample : samples) expected.push_back(static_cast<float>(sample));
    EXPECT_TRUE(sink.write(AudioPacket{std::move(samples)}, converter()).has_value());
  }
  EXPECT_EQ(drain(*feed), expected);
}

TEST(SinkTarget, OpenRetargetsTheCurrentCellAndTheEndOfASessionEmptiesIt) {
  std::shared_ptr<SinkTarget> first = install_new_sink_target();
  EngineSink old_sink(first);
  std::shared_ptr<SinkTarget> second = install_new_sink_target();
  EXPECT_NE(first, second);
  EXPECT_EQ(current_sink_target(), second);

  // Only the current cell follows the new stream; the old player's sink keeps
  // writing where its cell points.
  std::shared_ptr<PcmFeed> stream = PcmFeed::create();
  retarget_current_sink(stream);
  EXPECT_EQ(second->feed(), stream);
  EXPECT_EQ(first->feed(), nullptr);
  EXPECT_TRUE(old_sink.write(AudioPacket{std::vector<double>{0.25, 0.25}}, converter()).has_value());
  EXPECT_EQ(stream->buffered(), 0u);

  release_current_sink_target();
  EXPECT_EQ(current_sink_target(), nullptr);
  EXPECT_EQ(second->feed(), nullptr);
  // With no current cell there is nothing to point at the next stream.
  retarget_current_sink(PcmFeed::create());
  EXPECT_EQ(current_sink_target(), nullptr);
}

}  // namespace
}  // namespace qs
