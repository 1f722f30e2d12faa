// Frames per second of decoding 60 s of 44.1 kHz stereo FLAC, MP3 and Ogg
// Vorbis: through the engine (QA_ChannelGetData on a decoding float
// channel, and QA_SampleLoad), beside two anchors on the same file in the
// same run: a bare libav loop (demux, decode, swresample to interleaved
// float) and `ffmpeg -i FILE -f null -` (a whole process, so it also pays
// for its start-up).
// A second reference for the loads, BM_BareLibavKept, runs the same bare
// loop but keeps every converted frame in one buffer sized from the stream's
// duration, as a whole-file load must: the first anchor converts into one
// small buffer that stays in the cache and never writes the 21 MB out.
// The loads and the bare loops also report minor page faults per iteration
// (page_faults). In the steady state a freed sample comes back from the
// heap already touched, so the "first" cases, each run alone in a fresh
// process (--benchmark_filter), show what the first load of a process pays.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include "audio_fixtures.h"
#include "child_process.h"
#include "quorvane_audio.h"

namespace {

const bool kNullBackend = setenv("QUORVANE_AUDIO_NULL", "1", 0) == 0;

constexpr int kRate = 44100;
constexpr int kSeconds = 60;
constexpr int64_t kFrames = int64_t{kRate} * kSeconds;

struct Format {
  const char* name;
  std::vector<std::string> codec;
};
const Format kFormats[] = {
    {"flac", {"-c:a", "flac"}},
    {"mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},
    {"ogg", {"-c:a", "libvorbis", "-q:a", "5"}},
};

// The generated files, made once per run; the folder lives until the process ends.
const std::string& fixture(int index) {
  static qa::testing::TemporaryFolder* folder = new qa::testing::TemporaryFolder();
  static std::map<int, std::string> files;
  auto it = files.find(index);
  if (it != files.end()) return it->second;
  const std::string wav = folder->file("tone.wav");
  if (files.empty()) qa::testing::write_wav(wav, {kRate, 2, false, 0}, qa::testing::tone_signal(kFrames, 2, kRate));
  const std::string path = folder->file(std::string("tone.") + kFormats[index].name);
  if (!qa::testing::encode(wav, path, kFormats[index].codec)) std::abort();
  return files.emplace(index, path).first->second;
}

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

void report_faults(benchmark::State& state, long faults) {
  state.counters["page_faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}

void set_frame_rate(benchmark::State& state, int64_t frames) {
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.SetLabel(kFormats[state.range(0)].name);
}

void BM_EngineChannelGetData(benchmark::State& state) {
  const std::string& file = fixture(static_cast<int>(state.range(0)));
  std::vector<float> buffer(8192 * 2);
  int64_t frames = 0;
  for (auto _ : state) {
    uint32_t handle = QA_StreamCreateFile(0, file.c_str(), 0, 0, TONIX_STREAM_DECODE | TONIX_SAMPLE_FLOAT);
    if (handle == 0) {
      state.SkipWithError("open failed");
      return;
    }
    int got;
    while ((got = QA_ChannelGetData(handle, buffer.data(), static_cast<uint32_t>(buffer.size() * 4))) > 0) {
      frames += got / 8;
    }
    QA_StreamFree(handle);
  }
  set_frame_rate(state, frames);
}

void BM_EngineSampleLoad(benchmark::State& state) {
  const std::string& file = fixture(static_cast<int>(state.range(0)));
  int64_t frames = 0;
  long faults = 0;
  for (auto _ : state) {
    const long before = minor_faults();
    uint32_t sample = QA_SampleLoad(0, file.c_str(), 0, 0, 1, TONIX_SAMPLE_FLOAT);
    if (sample == 0) {
      state.SkipWithError("load failed");
      return;
    }
    faults += minor_faults() - before;
    uint32_t channel = QA_SampleGetChannel(sample, 0);
    frames += static_cast<int64_t>(QA_ChannelGetLength(channel, TONIX_POS_BYTE) / 8);
    QA_SampleFree(sample);
  }
  set_frame_rate(state, frames);
  report_faults(state, faults);
}

// The anchor: the same libraries with nothing of the engine around them.
// With `keep`, every converted frame stays, in one buffer sized from the
// stream's duration and doubled when that falls short.
int64_t bare_decode(const std::string& file, bool keep) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return -1;
  avformat_find_stream_info(format, nullptr);
  const AVCodec* decoder = nullptr;
  int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  AVCodecContext* codec = avcodec_alloc_context3(decoder);
  avcodec_parameters_to_context(codec, format->streams[index]->codecpar);
  avcodec_open2(codec, decoder, nullptr);
  SwrContext* resampler = nullptr;
  AVChannelLayout output;
  av_channel_layout_default(&output, codec->ch_layout.nb_channels);
  swr_alloc_set_opts2(&resampler, &output, AV_SAMPLE_FMT_FLT, codec->sample_rate, &codec->ch_layout,
                      codec->sample_fmt, codec->sample_rate, 0, nullptr);
  swr_init(resampler);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<float> out;
  const int channels = output.nb_channels;
  const AVStream* stream = format->streams[index];
  int64_t capacity = 65536;
  if (keep && stream->duration > 0) {
    capacity = av_rescale_q(stream->duration, stream->time_base, AVRational{1, codec->sample_rate}) + 16384;
  }
  std::unique_ptr<float[]> kept(keep ? new float[static_cast<size_t>(capacity * channels)] : nullptr);
  int64_t frames = 0;
  auto drain = [&] {
    while (avcodec_receive_frame(codec, frame) == 0) {
      uint8_t* target;
      int room = frame->nb_samples + 32;
      if (keep) {
        if (capacity - frames < room) {
          capacity = std::max(2 * capacity, frames + room);
          std::unique_ptr<float[]> grown(new float[static_cast<size_t>(capacity * channels)]);
          std::copy_n(kept.get(), frames * channels, grown.get());
          kept = std::move(grown);
        }
        target = reinterpret_cast<uint8_t*>(kept.get() + frames * channels);
      } else {
        out.resize(static_cast<size_t>(room) * channels);
        target = reinterpret_cast<uint8_t*>(out.data());
      }
      frames += swr_convert(resampler, &target, room, const_cast<const uint8_t**>(frame->extended_data),
                            frame->nb_samples);
      benchmark::DoNotOptimize(target);
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == index) avcodec_send_packet(codec, packet);
    av_packet_unref(packet);
    drain();
  }
  avcodec_send_packet(codec, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&packet);
  swr_free(&resampler);
  av_channel_layout_uninit(&output);
  avcodec_free_context(&codec);
  avformat_close_input(&format);
  return frames;
}

void run_bare(benchmark::State& state, bool keep) {
  const std::string& file = fixture(static_cast<int>(state.range(0)));
  av_log_set_level(AV_LOG_QUIET);
  int64_t frames = 0;
  long faults = 0;
  for (auto _ : state) {
    const long before = minor_faults();
    frames += bare_decode(file, keep);
    faults += minor_faults() - before;
  }
  set_frame_rate(state, frames);
  report_faults(state, faults);
}

void BM_BareLibav(benchmark::State& state) { run_bare(state, false); }
void BM_BareLibavKept(benchmark::State& state) { run_bare(state, true); }

void BM_FfmpegProgram(benchmark::State& state) {
  const std::string& file = fixture(static_cast<int>(state.range(0)));
  int64_t frames = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    quorvane::testing::ChildOptions options;
    options.argv = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "null", "-"};
    auto result = quorvane::testing::run_child(options, {}, std::chrono::milliseconds(60000));
    if (!result.status.exited || result.status.code != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    frames += kFrames;
  }
  set_frame_rate(state, frames);
}

void formats(benchmark::internal::Benchmark* benchmark) {
  for (int i = 0; i < 3; ++i) benchmark->Arg(i);
  benchmark->Unit(benchmark::kMillisecond);
}

void first_formats(benchmark::internal::Benchmark* benchmark) {
  formats(benchmark);
  benchmark->Iterations(1);
}

BENCHMARK(BM_BareLibav)->Apply(formats);
BENCHMARK(BM_BareLibavKept)->Apply(formats);
BENCHMARK(BM_EngineChannelGetData)->Apply(formats);
BENCHMARK(BM_EngineSampleLoad)->Apply(formats);
BENCHMARK(BM_FfmpegProgram)->Apply(formats)->UseManualTime();
BENCHMARK(BM_BareLibav)->Name("BM_BareLibav/first")->Apply(first_formats);
BENCHMARK(BM_BareLibavKept)->Name("BM_BareLibavKept/first")->Apply(first_formats);
BENCHMARK(BM_EngineSampleLoad)->Name("BM_EngineSampleLoad/first")->Apply(first_formats);

}  // namespace
BENCHMARK_MAIN();
