/*
 * Tests reading the gain record from a byte source, the factor each method and type derives from
 * it together with the log lines that come with it, and the sample step. MemorySource and
 * service_header build sources for parse_from_file. checked_factor runs one FactorCase under a log
 * capture and returns the factor, so that later checks can feed it to normalise_samples.
 * limit_one_by_one is the per-sample formula, and the blocked normalise_samples must match it bit
 * for bit across packet sizes that split blocks and start on either channel.
 */
#include "playback/normalisation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/io_error.h"
#include "testkit/log_capture.h"

namespace qs {
namespace {

// Bit for bit, except that every NaN is one value: the sign of a NaN that
// arithmetic makes depends on the order the compiler picked for the operands.
std::uint64_t sample_bits(double value) {
  return std::isnan(value) ? std::bit_cast<std::uint64_t>(std::numeric_limits<double>::quiet_NaN())
                           : std::bit_cast<std::uint64_t>(value);
}

// The player's target spelled out. Captured messages are filtered by it, so it must equal the
// target the normalisation code logs to.
constexpr std::string_view kTarget = "brackmoor_playback::player";

// Bytes in memory; with `clamp_seeks` a seek past the end lands at the end, as
// some sources do.
class MemorySource final : public ByteSource {
 public:
  MemorySource(std::vector<std::uint8_t> bytes, bool clamp_seeks)
      : bytes_(std::move(bytes)), clamp_seeks_(clamp_seeks) {}
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    // With a 150-byte source the record read gets 6 bytes and then 0, which parse_from_file turns
    // into UnexpectedEof.
    if (position_ >= bytes_.size()) return std::size_t{0};
    const std::size_t count = std::min<std::size_t>(buffer.size(), bytes_.size() - position_);
    std::memcpy(buffer.data(), bytes_.data() + position_, count);
    position_ += count;
    return count;
  }
  Result<std::uint64_t> seek(SeekFrom target) override {
    // These tests only seek to positions that resolve. With clamping, a seek to 144 in 100 bytes
    // reports 100, the case where parse_from_file falls back to defaults.
    position_ = *target.target(position_, bytes_.size());
    if (clamp_seeks_) position_ = std::min<std::uint64_t>(position_, bytes_.size());
    return position_;
  }
  Result<std::uint64_t> length() override { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
  bool clamp_seeks_;
  std::uint64_t position_ = 0;
};

// The service's header: 167 bytes with the four little-endian f32 at 144.
std::vector<std::uint8_t> service_header(float track_gain, float track_peak, float album_gain,
                                         float album_peak) {
  // Filler of 0xAA keeps the bytes around the record nonzero, so a read at the wrong offset would
  // not give zero gains by chance.
  std::vector<std::uint8_t> bytes(167, 0xAA);
  const float values[] = {track_gain, track_peak, album_gain, album_peak};
  for (int i = 0; i < 4; ++i) {
    const auto bits = std::bit_cast<std::uint32_t>(values[i]);
    // Byte b of value i goes to 144 + 4i + b, lowest byte first. The track peak, for example,
    // fills bytes 148 to 151.
    for (int b = 0; b < 4; ++b) bytes[144 + 4 * i + b] = static_cast<std::uint8_t>(bits >> (8 * b));
  }
  return bytes;
}

TEST(NormalisationData, ReadsTheRecordAtByte144) {
  MemorySource file(service_header(-6.0f, 0.8f, -5.0f, 0.9f), false);
  auto data = NormalisationData::parse_from_file(file);
  ASSERT_TRUE(data.has_value());
  // The f32 values widen to double unchanged, so 0.8f compares and prints as 0.800000011920929.
  // Whole values print with ".0".
  EXPECT_EQ(*data, (NormalisationData{-6.0, 0.800000011920929, -5.0, 0.8999999761581421}));
  EXPECT_EQ(data->debug_form(),
            "NormalisationData { track_gain_db: -6.0, track_peak: 0.800000011920929, "
            "album_gain_db: -5.0, album_peak: 0.8999999761581421 }");
}

TEST(NormalisationData, ShortSourcesGiveDefaultsOrTheError) {
  testkit::LogCapture capture;
  // The clamped seek ends at 100 instead of 144, which gives the defaults with two error lines and
  // no error result.
  MemorySource clamping(std::vector<std::uint8_t>(100), true);
  auto defaults = NormalisationData::parse_from_file(clamping);
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(*defaults, NormalisationData{});
  EXPECT_EQ(capture.messages(kTarget),
            (std::vector<std::string>{
                "NormalisationData::parse_from_file seeking to 144 but position is now 100",
                "Falling back to default (non-track and non-album) normalisation data."}));

  // The seek itself succeeds here; only the 16-byte read comes up short.
  MemorySource cut(std::vector<std::uint8_t>(150), false);
  auto failed = NormalisationData::parse_from_file(cut);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), error_kind_from_io_kind(IoKind::kUnexpectedEof));
}

struct FactorCase {
  const char* name;
  NormalisationMethod method;
  NormalisationType type;
  NormalisationData data;
  double factor;
  // The lines expected at the player's target, in order.
  std::vector<std::string> lines;  // every line but "Normalisation Data: ..."
};

// The factor of the case's record and settings, its lines checked.
double checked_factor(const FactorCase& c) {
  testkit::LogCapture capture;
  PlayerConfig config;
  config.normalisation_method = c.method;
  config.normalisation_type = c.type;
  // With false, a kAuto type resolves to Track.
  const double factor = normalisation_factor(c.data, config, false);
  EXPECT_EQ(factor, c.factor);
  std::vector<std::string> lines = capture.messages(kTarget);
  // The data line carries debug_form's text, which is checked on its own elsewhere.
  std::erase_if(lines, [](const std::string& line) { return line.starts_with("Normalisation Data"); });
  EXPECT_EQ(lines, c.lines);
  return factor;
}

// Stereo frames alternating between +1 and -1.
std::vector<double> full_scale_square(std::size_t samples) {
  std::vector<double> square(samples);
  // Samples i and i+1 share a sign for even i, so both channels of a frame are equal and the
  // frames alternate: +1, +1, -1, -1, and so on.
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 2) % 2 == 0 ? 1.0 : -1.0;
  return square;
}

TEST(NormalisationFactor, FollowsTheMethodAndType) {
  // Basic takes min(10^(gain/20), 1/peak) and caps it at 1. For -6 dB with peak 0.8 that is
  // min(0.5012, 1.25). For +3 dB with peak 0.9 it is min(1.4125, 1.111): the 0.92 dB logged is
  // 20·log10(1.111) before the cap. Dynamic keeps 10^(gain/20). The limiting figure is |threshold|
  // + gain, so 5.00 for +3 dB and 1.00 for -1 dB fit a default threshold of -2 dBFS.
  const FactorCase cases[] = {
      {"basic lowers", NormalisationMethod::kBasic, NormalisationType::kTrack, {-6.0, 0.8, 0, 1},
       0.5011872336272722, {"Calculated Normalisation Factor for Track: 50.12%"}},
      {"basic never raises", NormalisationMethod::kBasic, NormalisationType::kTrack, {3.0, 0.9, 0, 1},
       1.0,
       {"Lowering gain by 0.92 dB for the duration of this track to avoid potentially exceeding dBFS.",
        "Calculated Normalisation Factor for Track: 100.00%"}},
      {"basic peak 0", NormalisationMethod::kBasic, NormalisationType::kTrack, {-6.0, 0.0, 0, 1},
       0.5011872336272722,
       {"Ignoring track_peak of 0; using 1.0 instead.", "Calculated Normalisation Factor for Track: 50.12%"}},
      {"basic album", NormalisationMethod::kBasic, NormalisationType::kAlbum, {0, 1, -4.0, 0.5},
       0.6309573444801932, {"Calculated Normalisation Factor for Album: 63.10%"}},
      {"dynamic raises", NormalisationMethod::kDynamic, NormalisationType::kAuto, {3.0, 0.9, 0, 1},
       1.4125375446227544,
       {"This track may exceed dBFS by 3.00 dB and be subject to 5.00 dB of dynamic limiting at its peak.",
        "Calculated Normalisation Factor for Track: 141.25%"}},
      {"dynamic near threshold", NormalisationMethod::kDynamic, NormalisationType::kTrack,
       {-1.0, 1, 0, 1}, 0.8912509381337456,
       {"This track may be subject to 1.00 dB of dynamic limiting at its peak.",
        "Calculated Normalisation Factor for Track: 89.13%"}},
  };
  for (const FactorCase& c : cases) {
    SCOPED_TRACE(c.name);
    checked_factor(c);
  }
  PlayerConfig off;
  off.normalisation = false;
  // With normalisation off the factor is 1 whatever the record holds.
  EXPECT_EQ(normalisation_factor({-6.0, 0.8, 0, 1}, off, false), 1.0);
}

TEST(NormalisationFactor, NonFiniteValuesCountAsTheirDefaults) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (auto method : {NormalisationMethod::kBasic, NormalisationMethod::kDynamic}) {
    PlayerConfig config;
    config.normalisation_method = method;
    testkit::LogCapture capture;
    EXPECT_EQ(normalisation_factor({kNan, kNan, 0, 1}, config, false), 1.0);
    EXPECT_EQ(normalisation_factor({kInf, 0.5, 0, 1}, config, false), 1.0);
    EXPECT_EQ(normalisation_factor({0, 1, -kInf, kNan}, config, true), 1.0);
    const auto records = capture.records();
    // Five warnings: NaN gain and NaN peak in the first call, infinite gain in the second, and in
    // the third, read as album, an infinite album gain and a NaN album peak.
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const auto& r) { return r.level == LogLevel::kWarn; }),
              5);

    // The limiter stays usable afterwards.
    LimiterState limiter;
    // A defaulted factor must leave the Dynamic limiter's output finite.
    std::vector<double> samples = {0.5, -0.5};
    normalise_samples(samples, normalisation_factor({kNan, kNan, 0, 1}, config, false), 1.0,
                      config, limiter);
    EXPECT_TRUE(std::isfinite(samples[0]) && std::isfinite(samples[1]));
  }
}

// A damaged record counts as its defaults: a peak not above 0 and a gain
// beyond 40 dB either way, as a value that is not finite. Whatever the record
// says, a full-scale square then leaves the sample step within full scale.
TEST(NormalisationFactor, ImplausibleValuesCountAsTheirDefaults) {
  const std::string full = "Calculated Normalisation Factor for Track: 100.00%";
  const std::string full_album = "Calculated Normalisation Factor for Album: 100.00%";
  // A defaulted gain of 0 dB gives |-2| + 0 = 2.00 dB of possible limiting.
  const std::string limiting = "This track may be subject to 2.00 dB of dynamic limiting at its peak.";
  const FactorCase cases[] = {
      {"basic, peak just below 0", NormalisationMethod::kBasic, NormalisationType::kTrack, {0, -0.001, 0, 1}, 1.0,
       {"Ignoring track_peak of -0.001; using 1.0 instead.", full}},
      {"basic, negative peak", NormalisationMethod::kBasic, NormalisationType::kTrack, {-6.0, -0.5, 0, 1},
       0.5011872336272722,
       {"Ignoring track_peak of -0.5; using 1.0 instead.", "Calculated Normalisation Factor for Track: 50.12%"}},
      {"basic, album peak 0", NormalisationMethod::kBasic, NormalisationType::kAlbum, {0, 1, 3.0, 0.0}, 1.0,
       {"Ignoring album_peak of 0; using 1.0 instead.", full_album}},
      {"dynamic, +60 dB", NormalisationMethod::kDynamic, NormalisationType::kTrack, {60.0, 1, 0, 1}, 1.0,
       {"Ignoring track_gain_db of 60; using 0.0 instead.", limiting, full}},
      {"dynamic, +200 dB", NormalisationMethod::kDynamic, NormalisationType::kTrack, {200.0, 1, 0, 1}, 1.0,
       {"Ignoring track_gain_db of 200; using 0.0 instead.", limiting, full}},
      {"dynamic, album -60 dB", NormalisationMethod::kDynamic, NormalisationType::kAlbum, {0, 1, -60.0, 1}, 1.0,
       {"Ignoring album_gain_db of -60; using 0.0 instead.", limiting, full_album}},
      {"basic, +60 dB and a negative peak", NormalisationMethod::kBasic, NormalisationType::kTrack,
       {60.0, -2.0, 0, 1}, 1.0,
       {"Ignoring track_gain_db of 60; using 0.0 instead.", "Ignoring track_peak of -2; using 1.0 instead.", full}},
      {"basic, -40 dB kept", NormalisationMethod::kBasic, NormalisationType::kTrack, {-40.0, 1, 0, 1}, 0.01,
       {"Calculated Normalisation Factor for Track: 1.00%"}},
      {"basic, +40 dB kept and lowered", NormalisationMethod::kBasic, NormalisationType::kTrack, {40.0, 0.5, 0, 1},
       1.0,
       {"Lowering gain by 6.02 dB for the duration of this track to avoid potentially exceeding dBFS.", full}},
  };
  for (const FactorCase& c : cases) {
    SCOPED_TRACE(c.name);
    const double factor = checked_factor(c);
    PlayerConfig config;
    config.normalisation_method = c.method;
    std::vector<double> samples = full_scale_square(4410);
    LimiterState limiter;
    normalise_samples(samples, factor, 1.0, config, limiter);
    // The sample of largest magnitude, whatever its sign.
    const double loudest = std::ranges::max(samples, {}, [](double s) { return std::abs(s); });
    EXPECT_LE(std::abs(loudest), 1.0);
  }
}

TEST(NormaliseSamples, LimitsAFullScaleSquare) {
  // Expected values from testdata/limiter_reference.py.
  PlayerConfig config;
  // 88200 samples are 44100 stereo frames of a full-scale square.
  std::vector<double> samples = full_scale_square(88200);
  LimiterState limiter;
  normalise_samples(samples, 1.0, 1.0, config, limiter);
  // Distance in units in the last place, taken from the bit patterns. This only works for values
  // of the same sign, which every expected value below shares with its sample.
  const auto within_4_ulp = [](double actual, double expected) {
    const auto a = std::bit_cast<std::int64_t>(actual);
    const auto e = std::bit_cast<std::int64_t>(expected);
    return std::abs(a - e) <= 4;
  };
  EXPECT_PRED2(within_4_ulp, samples[0], 0.9994720835851957);
  EXPECT_PRED2(within_4_ulp, samples[2], -0.9989456406532443);
  // By the last sample the limiter has pulled full scale down to about 0.792.
  EXPECT_PRED2(within_4_ulp, samples[88199], -0.7920452613229002);
}

// The Dynamic step written out sample by sample, as the formulas read.
void limit_one_by_one(std::span<double> samples, double factor, double volume,
                      const PlayerConfig& config, LimiterState& state) {
  const double knee = config.normalisation_knee_db;
  for (double& sample : samples) {
    // This is std::numeric_limits<double>::min(), the same offset the sample step adds.
    const double x = sample * factor + 2.2250738585072014e-308;
    const double bias = 20.0 * std::log10(std::abs(x)) - config.normalisation_threshold_dbfs;
    const double k = 2.0 * bias;
    double db = bias;
    if (k < -knee) {
      db = 0.0;
    } else if (std::abs(k) <= knee) {
      db = (k + knee) * (k + knee) * (1.0 / (8.0 * knee));
    }
    // The channel simply alternates from the state, one sample at a time, starting wherever the
    // previous call stopped.
    const int c = state.channel;
    state.channel = 1 - c;
    const double release = config.normalisation_release_cf;
    const double attack = config.normalisation_attack_cf;
    state.integrator[c] = std::fmax(db, release * state.integrator[c] + (1.0 - release) * db);
    state.peak[c] = attack * state.peak[c] + (1.0 - attack) * state.integrator[c];
    // Both channels take the gain of the larger peak.
    sample = x * (std::pow(10.0, std::fmax(state.peak[0], state.peak[1]) / -20.0) * volume);
  }
}

TEST(NormaliseSamples, EqualsTheFormulasBitForBit) {
  // Levels in steps of 1e-10 across the start of the knee (-4.5 dBFS with the
  // defaults), loud and quiet music, silence, the extremes and NaN.
  constexpr double kFactor = 1.4;
  // Divided by the factor, so that after scaling by 1.4 these levels sit at the knee start and
  // straddle it by up to ±2e-6 of the level. This probes the quiet shortcut right at its margin.
  const double knee_start = std::pow(10.0, -4.5 / 20.0) / kFactor;
  std::vector<double> signal;
  for (int step = -20000; step <= 20000; ++step) {
    signal.push_back((step % 2 == 0 ? 1.0 : -1.0) * knee_start * (1.0 + step * 1e-10));
  }
  // A sine peaking at 1.3, with every third sample cut to a fifth of its level.
  for (int i = 0; i < 4000; ++i) signal.push_back(1.3 * std::sin(i * 0.0627) * (i % 3 == 0 ? 0.2 : 1.0));
  signal.insert(signal.end(), 300, 0.0);
  // Negative zero, the smallest subnormal, a huge value, -infinity and NaN, followed by ordinary
  // levels.
  for (double special : {-0.0, 5e-324, 1e300, -std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN(), 0.5, -0.7}) {
    signal.push_back(special);
  }
  signal.insert(signal.end(), 500, 0.9);

  PlayerConfig defaults;
  PlayerConfig hard_knee;
  // A knee of 0 makes the knee factor 1/0.
  hard_knee.normalisation_knee_db = 0.0;
  PlayerConfig far_out;
  // A threshold beyond 100 dB turns the quiet shortcut off in quiet_level.
  far_out.normalisation_threshold_dbfs = 150.0;
  far_out.normalisation_knee_db = -3.0;
  PlayerConfig no_threshold;
  // A NaN threshold fails quiet_level's range test too, and every reduction becomes NaN.
  no_threshold.normalisation_threshold_dbfs = std::numeric_limits<double>::quiet_NaN();
  for (const PlayerConfig& config : {defaults, hard_knee, far_out, no_threshold}) {
    std::vector<double> expected = signal;
    LimiterState expected_state;
    limit_one_by_one(expected, kFactor, 0.7, config, expected_state);

    // Packets of odd and even sizes, so that they start on either channel.
    std::vector<double> actual = signal;
    LimiterState state;
    std::size_t offset = 0;
    for (std::size_t n = 0; offset < actual.size(); ++n) {
      const std::size_t size =
          std::min<std::size_t>(std::array{1, 255, 256, 257, 3, 4096}[n % 6], actual.size() - offset);
      normalise_samples(std::span(actual).subspan(offset, size), kFactor, 0.7, config, state);
      offset += size;
    }
    for (std::size_t i = 0; i < signal.size(); ++i) {
      // A mismatch reports the sample index and the input that produced it.
      ASSERT_EQ(sample_bits(actual[i]), sample_bits(expected[i])) << "sample " << i << " of " << signal[i];
    }
    for (int c : {0, 1}) {
      EXPECT_EQ(sample_bits(state.integrator[c]), sample_bits(expected_state.integrator[c]));
      EXPECT_EQ(sample_bits(state.peak[c]), sample_bits(expected_state.peak[c]));
    }
    // The channel of the next sample must carry over across packets exactly as in the one-by-one
    // form.
    EXPECT_EQ(state.channel, expected_state.channel);
  }
}

TEST(NormaliseSamples, SilenceAndBypasses) {
  PlayerConfig config;
  LimiterState limiter;
  std::vector<double> silence(64, 0.0);
  normalise_samples(silence, 1.0, 1.0, config, limiter);
  // Silence gains the smallest normal offset. Its reduction is 0, and peaks of 0 give a gain of
  // 10^-0, which is 1.
  for (double sample : silence) EXPECT_EQ(sample, 2.2250738585072014e-308);

  const std::vector<double> original = {0.25, -1.5, std::numeric_limits<double>::quiet_NaN(), -0.0};
  PlayerConfig off;
  off.normalisation = false;
  std::vector<double> passed = original;
  // Off with full volume leaves the samples untouched. memcmp is used because NaN never compares
  // equal, and it also keeps the sign of -0.0.
  normalise_samples(passed, 0.5, 1.0, off, limiter);
  EXPECT_EQ(std::memcmp(passed.data(), original.data(), original.size() * sizeof(double)), 0);

  std::vector<double> quieter = {0.5, -1.0};
  // Off, only the volume applies and the factor of 0.5 is ignored.
  normalise_samples(quieter, 0.5, 0.5, off, limiter);
  EXPECT_EQ(quieter, (std::vector<double>{0.25, -0.5}));

  PlayerConfig basic;
  basic.normalisation_method = NormalisationMethod::kBasic;
  std::vector<double> scaled = {0.5, -1.0};
  // Basic scales by factor × volume, here 0.25.
  normalise_samples(scaled, 0.5, 0.5, basic, limiter);
  EXPECT_EQ(scaled, (std::vector<double>{0.125, -0.25}));
}

}  // namespace
}  // namespace qs
