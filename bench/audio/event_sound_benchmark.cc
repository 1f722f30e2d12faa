// A sound per event: from the call that starts a 200 ms sound to the first
// mixed period that holds it, on a manual null device at 48 kHz, beside a
// bare anchor on the same file: calloc of a file stream's ring (3 s at
// 44.1 kHz stereo) plus a libav open and the decode of its first period.
// - sample: QA_SampleGetChannel + QA_ChannelPlay of a loaded sample;
// - stream: QA_StreamCreateFile + QA_ChannelPlay (its decoder thread fills
//   the ring; periods are mixed until the sound shows).
// Each reports minor page faults per sound (page_faults); stopping and
// freeing the sound are outside the timing. In the steady state freed rings
// come back from the heap already touched, so the faults show in the
// "first" cases, each run in a fresh process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "audio_fixtures.h"
#include "quorvane_audio.h"
#include "src/devices/devices.h"
#include "src/devices/test_hooks.h"
#include "wav_writer.h"

namespace {

const bool kNullBackend = setenv("QUORVANE_AUDIO_NULL", "1", 0) == 0;

constexpr int kDeviceRate = 48000;
constexpr int kPeriod = 480;
constexpr int kFileRate = 44100;

const std::string& sound_file() {
  static qa::testing::TemporaryFolder* folder = new qa::testing::TemporaryFolder();
  static const std::string path = [] {
    std::string file = folder->file("event.wav");
    if (!qa::testing::write_wav(file, {kFileRate, 2, false, 0}, qa::testing::tone_signal(kFileRate / 5, 2, kFileRate))) {
      std::abort();
    }
    return file;
  }();
  return path;
}

bool open_device() {
  static const bool open = [] {
    qa::test_hooks::set_manual_devices(true);
    return QA_Init(1, kDeviceRate, 0, nullptr, nullptr) == 1;
  }();
  return open;
}

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Mixes periods until one is not silent (bounded to 2 s of waiting).
bool mix_until_audible(std::vector<float>& out) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < deadline) {
    qa::Devices::instance().render_for_testing(1, out.data(), kPeriod);
    for (float value : out) {
      if (value != 0.0f) return true;
    }
  }
  return false;
}

void report(benchmark::State& state, long faults) {
  state.counters["page_faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}

uint32_t load_sample() { return QA_SampleLoad(0, sound_file().c_str(), 0, 0, 4, TONIX_SAMPLE_FLOAT); }

void BM_SamplePlay(benchmark::State& state) {
  if (!open_device()) return state.SkipWithError("no device");
  uint32_t sample = load_sample();
  if (sample == 0) return state.SkipWithError("load failed");
  std::vector<float> out(2 * kPeriod);
  long faults = 0;
  int channels_made = 0;
  for (auto _ : state) {
    const long before = minor_faults();
    const uint32_t channel = QA_SampleGetChannel(sample, 0);
    if (channel == 0 || !QA_ChannelPlay(channel, 0) || !mix_until_audible(out)) {
      return state.SkipWithError("no sound");
    }
    faults += minor_faults() - before;
    state.PauseTiming();
    QA_ChannelStop(channel);
    if (++channels_made % 64 == 0) {  // a sample's channels go only with it
      QA_SampleFree(sample);
      sample = load_sample();
    }
    state.ResumeTiming();
  }
  QA_SampleFree(sample);
  report(state, faults);
}

void BM_StreamPlay(benchmark::State& state) {
  if (!open_device()) return state.SkipWithError("no device");
  const std::string& file = sound_file();
  std::vector<float> out(2 * kPeriod);
  long faults = 0;
  for (auto _ : state) {
    const long before = minor_faults();
    const uint32_t stream = QA_StreamCreateFile(0, file.c_str(), 0, 0, TONIX_SAMPLE_FLOAT);
    if (stream == 0 || !QA_ChannelPlay(stream, 0) || !mix_until_audible(out)) {
      return state.SkipWithError("no sound");
    }
    faults += minor_faults() - before;
    state.PauseTiming();
    QA_StreamFree(stream);
    state.ResumeTiming();
  }
  report(state, faults);
}

// The anchor: what any player must do at the least to start the same file.
void BM_BareCallocLibavOpen(benchmark::State& state) {
  const std::string& file = sound_file();
  av_log_set_level(AV_LOG_QUIET);
  long faults = 0;
  for (auto _ : state) {
    const long before = minor_faults();
    auto* ring = static_cast<float*>(std::calloc(static_cast<size_t>(kFileRate) * 3 * 2, sizeof(float)));
    AVFormatContext* format = nullptr;
    if (ring == nullptr || avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) {
      return state.SkipWithError("open failed");
    }
    avformat_find_stream_info(format, nullptr);
    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    AVCodecContext* codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(codec, format->streams[index]->codecpar);
    avcodec_open2(codec, decoder, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int decoded = 0;
    while (decoded < kPeriod && av_read_frame(format, packet) >= 0) {
      if (packet->stream_index == index) avcodec_send_packet(codec, packet);
      av_packet_unref(packet);
      while (avcodec_receive_frame(codec, frame) == 0) decoded += frame->nb_samples;
    }
    benchmark::DoNotOptimize(ring);
    faults += minor_faults() - before;
    state.PauseTiming();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    std::free(ring);
    state.ResumeTiming();
  }
  report(state, faults);
}

// Steady state, and once on its own: run a "first" case alone
// (--benchmark_filter) to see what the first sound of a process costs.
void cases(benchmark::internal::Benchmark* benchmark) { benchmark->Unit(benchmark::kMicrosecond); }
void first_case(benchmark::internal::Benchmark* benchmark) {
  benchmark->Unit(benchmark::kMicrosecond)->Iterations(1);
}
BENCHMARK(BM_BareCallocLibavOpen)->Apply(cases);
BENCHMARK(BM_SamplePlay)->Apply(cases);
BENCHMARK(BM_StreamPlay)->Apply(cases);
BENCHMARK(BM_BareCallocLibavOpen)->Name("BM_BareCallocLibavOpen/first")->Apply(first_case);
BENCHMARK(BM_SamplePlay)->Name("BM_SamplePlay/first")->Apply(first_case);
BENCHMARK(BM_StreamPlay)->Name("BM_StreamPlay/first")->Apply(first_case);

}  // namespace
BENCHMARK_MAIN();
