// The tempo channel at +50 % tempo and at +3 semitones, in output frames per
// second, beside SoundTouch at the same settings on the same 48 kHz stereo
// signal.
#include <SoundTouch.h>
#include <benchmark/benchmark.h>

#include "dsp_block.h"
#include "quorvane_audio.h"
#include "src/core/channel_read.h"
#include "src/devices/test_hooks.h"
#include "tests/buffer_source.h"

namespace {

// Tempo change in percent and pitch shift in semitones, the units SoundTouch's setTempoChange and
// setPitchSemiTones take.
struct Setting {
  float tempo_percent;
  float pitch_semitones;
};
// Index 0 is +50 % tempo at unchanged pitch, index 1 is unchanged tempo at +3 semitones;
// state.range(0) picks one.
constexpr Setting kSettings[] = {{50, 0}, {0, 3}};

void BM_TempoChannel(benchmark::State& state) {
  const Setting setting = kSettings[state.range(0)];
  auto source = qa::testing::buffer_channel(kRate, 2, qa::testing::sine_frames(440, kRate, kRate, 2), /*endless=*/true);
  const uint32_t handle = QA_FX_TempoCreate(source->handle(), TONIX_STREAM_DECODE | TONIX_SAMPLE_FLOAT);
  auto tempo = qa::test_hooks::channel(handle);
  // Both values are stored before the first read, so every timed block uses the chosen setting.
  tempo->tempo.store(setting.tempo_percent);
  tempo->pitch.store(setting.pitch_semitones);
  std::vector<float> out(kBlock * 2);
  int64_t frames = 0;
  for (auto _ : state) {
    // Counts the frames the read actually returns, so a short read lowers the rate.
    frames += qa::read_channel(*tempo, out.data(), kBlock).frames;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(frames);
  QA_StreamFree(handle);
  QA_StreamFree(source->handle());
}

void BM_SoundTouch(benchmark::State& state) {
  const Setting setting = kSettings[state.range(0)];
  soundtouch::SoundTouch stretcher;
  stretcher.setSampleRate(kRate);
  stretcher.setChannels(2);
  stretcher.setTempoChange(setting.tempo_percent);
  stretcher.setPitchSemiTones(setting.pitch_semitones);
  const auto input = qa::testing::sine_frames(440, kRate, kRate, 2);
  std::vector<float> out(kBlock * 2);
  size_t offset = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    // Feed as much input as the setting consumes per output block.
    while (stretcher.numSamples() < kBlock) {
      // SoundTouch counts samples per channel, so kBlock here means kBlock stereo frames taken
      // from offset.
      stretcher.putSamples(input.data() + offset * 2, kBlock);
      // Wrapping modulo total frames minus kBlock keeps offset below that bound, so the next
      // kBlock frames read from offset always lie inside the buffer.
      offset = (offset + kBlock) % (input.size() / 2 - kBlock);
    }
    // receiveSamples returns the frames it actually delivered, at most kBlock.
    frames += stretcher.receiveSamples(out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(frames);
}

// Arg(0) and Arg(1) run the two settings; ArgName labels the argument in the report.
BENCHMARK(BM_TempoChannel)->ArgName("tempo50_pitch3")->Arg(0)->Arg(1);
BENCHMARK(BM_SoundTouch)->ArgName("tempo50_pitch3")->Arg(0)->Arg(1);

}  // namespace
