// Frames per second of the player's decoder (PackageDecoder::next_packet over
// 60 s of 44.1 kHz stereo Ogg Vorbis, MP3 at 320 kbit/s and FLAC held in
// memory), beside its anchor in the same run: a bare libav loop on the same
// file (demux, decode, swresample to interleaved f64).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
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
#include "playback/memory_byte_source.h"
#include "playback/package_decoder.h"

namespace {

constexpr int kRate = 44100;
// 60 seconds at 44,100 Hz, so 2,646,000 frames per channel.
constexpr std::int64_t kFrames = std::int64_t{kRate} * 60;

// `name` is both the fixture's file extension and the benchmark label, and `codec` is the argument
// list passed to `encode` for that format.
struct Format {
  const char* name;
  std::vector<std::string> codec;
};
// The position in this array is the benchmark argument: `formats` registers 0, 1 and 2 in this
// order.
const Format kFormats[] = {
    {"ogg", {"-c:a", "libvorbis", "-q:a", "5"}},
    {"mp3", {"-c:a", "libmp3lame", "-b:a", "320k"}},
    {"flac", {"-c:a", "flac"}},
};

// The generated files, made once per run; the folder lives until the process ends.
const std::string& fixture(int index) {
  static qa::testing::TemporaryFolder* folder = new qa::testing::TemporaryFolder();
  static std::map<int, std::string> files;
  auto it = files.find(index);
  if (it != files.end()) return it->second;
  const std::string wav = folder->file("tone.wav");
  // The WAV tone is written only on the first call, while the map is still empty. Every later
  // format is encoded from that same file.
  if (files.empty()) qa::testing::write_wav(wav, {kRate, 2, false, 0}, qa::testing::tone_signal(kFrames, 2, kRate));
  const std::string path = folder->file(std::string("tone.") + kFormats[index].name);
  // A missing fixture would make every measurement meaningless, so the process stops instead.
  if (!qa::testing::encode(wav, path, kFormats[index].codec)) std::abort();
  return files.emplace(index, path).first->second;
}

void set_frame_rate(benchmark::State& state, std::int64_t frames) {
  // `kIsRate` divides the frames summed over all iterations by the elapsed time, giving frames per
  // second.
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.SetLabel(kFormats[state.range(0)].name);
}

void BM_PackageDecoderNextPacket(benchmark::State& state) {
  const std::string& file = fixture(static_cast<int>(state.range(0)));
  std::ifstream in(file, std::ios::binary);
  // The file is read into memory once before the loop, and each decoder reads from a
  // `MemoryByteSource` over these bytes, so file reads are not timed.
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::int64_t frames = 0;
  for (auto _ : state) {
    // A new decoder is opened on each iteration, so every pass decodes the whole file from its
    // start.
    auto decoder = qs::PackageDecoder::open(std::make_unique<qs::MemoryByteSource>(bytes), {});
    if (!decoder) {
      state.SkipWithError("open failed");
      return;
    }
    for (;;) {
      auto packet = (*decoder)->next_packet();
      // The loop ends on an empty outer result or an empty packet inside it.
      if (!packet || !*packet) break;
      const auto& samples = std::get<qs::AudioPacket::Samples>((*packet)->packet.data);
      benchmark::DoNotOptimize(samples.data());
      // The samples are interleaved stereo, as the WAV has 2 channels, so half the sample count is
      // the frame count.
      frames += static_cast<std::int64_t>(samples.size() / 2);
    }
  }
  set_frame_rate(state, frames);
}

// The anchor: the same libraries with nothing of the player around them.
std::int64_t bare_decode(const std::string& file) {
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
  // The output keeps the input's channel count and rate and only changes the format to interleaved
  // double, matching what the player's decoder hands out.
  av_channel_layout_default(&output, codec->ch_layout.nb_channels);
  swr_alloc_set_opts2(&resampler, &output, AV_SAMPLE_FMT_DBL, codec->sample_rate, &codec->ch_layout,
                      codec->sample_fmt, codec->sample_rate, 0, nullptr);
  swr_init(resampler);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<double> out;
  std::int64_t frames = 0;
  auto drain = [&] {
    while (avcodec_receive_frame(codec, frame) == 0) {
      // The buffer holds `nb_samples + 32` frames across every channel, which is the same capacity
      // passed to `swr_convert` below.
      out.resize(static_cast<size_t>(frame->nb_samples + 32) * output.nb_channels);
      auto* target = reinterpret_cast<uint8_t*>(out.data());
      // `swr_convert` returns the number of samples written per channel, which is frames, so this
      // sum compares directly with the player's count.
      frames += swr_convert(resampler, &target, frame->nb_samples + 32,
                            const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
      benchmark::DoNotOptimize(out.data());
    }
  };
  // Only packets of the chosen audio stream reach the decoder, and every decoded frame is drained
  // after each read.
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == index) avcodec_send_packet(codec, packet);
    av_packet_unref(packet);
    drain();
  }
  // A null packet puts the decoder into draining mode, so the last drain collects the frames it
  // still holds.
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

void BM_BareLibav(benchmark::State& state) {
  // Silences libav's own logging, which would otherwise print to the console during the measured
  // decodes.
  av_log_set_level(AV_LOG_QUIET);
  const std::string& file = fixture(static_cast<int>(state.range(0)));
  std::int64_t frames = 0;
  for (auto _ : state) frames += bare_decode(file);
  set_frame_rate(state, frames);
}

void formats(benchmark::internal::Benchmark* benchmark) {
  for (int i = 0; i < 3; ++i) benchmark->Arg(i);
  // Each format argument is reported in milliseconds, as one pass decodes a full minute of audio.
  benchmark->Unit(benchmark::kMillisecond);
}

// Benchmarks run in registration order, so the bare loop's first call is the one that generates
// the fixture files.
BENCHMARK(BM_BareLibav)->Apply(formats);
BENCHMARK(BM_PackageDecoderNextPacket)->Apply(formats);

}  // namespace

BENCHMARK_MAIN();
