// The mixer stream's resampling (44.1 to 48 kHz stereo) in output frames per
// second, through the whole mixer read and through its resampler alone,
// beside libsamplerate's linear converter on the same data.
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include "dsp_block.h"
#include "quorvane_audio.h"
#include "src/core/channel_read.h"
#include "src/devices/test_hooks.h"
#include "src/dsp/linear_resampler.h"
#include "tests/buffer_source.h"

namespace {

// Rate of the looping sine source; every converter here resamples by the ratio kOutputRate /
// kInputRate.
constexpr int kInputRate = 44100;
// kRate comes from dsp_block.h and is shared with the tempo benchmark, so both files read at the
// same output rate.
constexpr int kOutputRate = kRate;

void BM_MixerStream(benchmark::State& state) {
  // One second of interleaved stereo sine at the input rate, marked endless so the timed reads are
  // not cut short by the buffer running out.
  auto source = qa::testing::buffer_channel(kInputRate, 2, qa::testing::sine_frames(440, kInputRate, kInputRate, 2),
                                            /*endless=*/true);
  // The sample-float flag makes the mixer deliver floats, which is why out is a float vector of
  // kBlock stereo frames.
  const uint32_t mixer = QA_Mixer_StreamCreate(kOutputRate, 2, TONIX_STREAM_DECODE | TONIX_SAMPLE_FLOAT);
  QA_Mixer_StreamAddChannel(mixer, source->handle(), 0);
  // Reading the channel object through the test hook times the mixer's own read path rather than a
  // public export.
  auto channel = qa::test_hooks::channel(mixer);
  std::vector<float> out(kBlock * 2);
  int64_t frames = 0;
  for (auto _ : state) {
    // Counts the frames the read reports, not kBlock, so a short read lowers the measured rate
    // instead of inflating it.
    frames += qa::read_channel(*channel, out.data(), kBlock).frames;
    benchmark::DoNotOptimize(out.data());
  }
  // Items are output frames, so the report's items per second is output frames per second.
  state.SetItemsProcessed(frames);
  QA_StreamFree(mixer);
  QA_StreamFree(source->handle());
}

void BM_LinearResampler(benchmark::State& state) {
  qa::LinearResampler resampler;
  resampler.setup(2, kInputRate, kOutputRate);
  const auto input = qa::testing::sine_frames(440, kInputRate, kInputRate, 2);
  std::vector<float> out(kBlock * 2);
  int64_t offset = 0, frames = 0;
  const int64_t total = static_cast<int64_t>(input.size()) / 2;
  for (auto _ : state) {
    // Asks how many input frames the next kBlock output frames need, so the call below is never
    // starved.
    const int64_t needed = resampler.required_input(kBlock);
    // Restarts from the first frame when the next window would run past the end of the one-second
    // buffer.
    if (offset + needed > total) offset = 0;
    // Frames are interleaved stereo, so a frame offset becomes a float offset by multiplying by 2.
    auto progress = resampler.process(input.data() + offset * 2, needed, out.data(), kBlock);
    // Advances by what the resampler reports consumed, which can differ from needed.
    offset += progress.consumed;
    frames += progress.produced;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(frames);
}

void BM_LibsamplerateLinear(benchmark::State& state) {
  int error = 0;
  SRC_STATE* converter = src_new(SRC_LINEAR, 2, &error);
  const auto input = qa::testing::sine_frames(440, kInputRate, kInputRate, 2);
  std::vector<float> out(kBlock * 2);
  const long total = static_cast<long>(input.size() / 2);
  long offset = 0;
  int64_t frames = 0;
  const double ratio = static_cast<double>(kOutputRate) / kInputRate;
  for (auto _ : state) {
    SRC_DATA data{};
    data.src_ratio = ratio;
    data.output_frames = kBlock;
    data.data_out = out.data();
    // Input is sized from the ratio: with 1024-frame blocks at 48000/44100, 1024 / 1.0884
    // truncates to 940, plus 2 gives 942, covering the truncation so the converter can fill the
    // whole output block.
    data.input_frames = static_cast<long>(kBlock / ratio) + 2;
    if (offset + data.input_frames > total) offset = 0;
    data.data_in = input.data() + offset * 2;
    src_process(converter, &data);
    // libsamplerate reports how much input it used; advancing by that keeps the next call
    // contiguous with this one.
    offset += data.input_frames_used;
    frames += data.output_frames_gen;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(frames);
  src_delete(converter);
}

BENCHMARK(BM_MixerStream);
BENCHMARK(BM_LinearResampler);
BENCHMARK(BM_LibsamplerateLinear);

}  // namespace
