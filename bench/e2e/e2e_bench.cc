// The library end to end, through its exports, against qs_fake_world with no
// added delay:
//   BM_OpenToFirstSound   qs_open of the tone track until qs_read_pcm gives a
//                         non-silent frame; beside it (counter helper_answer_ms) the
//                         sum of the helper's own answer times for that open.
//   BM_DrainSixtySeconds  a 60 s track read with qs_read_pcm as fast as it
//                         comes; beside it BM_BareDecodeSixtySeconds (libav alone
//                         decoding the same Ogg stream) and the feed's own bound
//                         (counter feed_bound_ms: 2 s of samples per 20 ms poll).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_world_client.h"
#include "quorvane_spotify.h"
#include "temporary_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
// Length the helper's track is started with; feed_bound_ms is derived from it too.
constexpr int kTrackSeconds = 60;

void* library() {
  // Loaded once; RTLD_NOW resolves every symbol at load, RTLD_LOCAL keeps them out of the global
  // namespace, and a failed load leaves nullptr.
  static void* handle = dlopen(QS_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

template <typename Function>
Function* bind(const char* name) {
  // Looks the symbol up on each call and yields nullptr when the library did not load.
  return reinterpret_cast<Function*>(library() == nullptr ? nullptr : dlsym(library(), name));
}
// Takes the function type from the declaration in quorvane_spotify.h, so each call through the
// loaded symbol is type-checked against the header.
#define QS(name) (bind<decltype(::name)>(#name))

// Copies a string the library owns, then returns it to the library's own qs_free_string; nullptr
// gives an empty string.
std::string take(char* owned) {
  if (owned == nullptr) return {};
  std::string copy(owned);
  QS(qs_free_string)(owned);
  return copy;
}

// One helper and one signed-in library for the whole program.
struct World {
  // Steps run in order: helper, endpoints variable, library load, init, sign-in; the first failure
  // stores error and leaves the later steps undone.
  World() {
    if (!helper.start(folder, kTrackSeconds)) {
      error = helper.error();
      return;
    }
    ::setenv("QUORVANE_SPOTIFY_TEST_ENDPOINTS", helper.endpoints_file().c_str(), 1);
    if (library() == nullptr) {
      error = dlerror();
      return;
    }
    QS(qs_init)(folder.file("cache").c_str(), folder.file("library.log").c_str());
    // Fixed test credentials for the fake world.
    QS(qs_set_credentials)(R"({"username":"canonical-user","auth_type":1,"auth_data":"cmV1c2FibGUtYmxvYg=="})");
    // The login answer is discarded, but take still frees it.
    take(QS(qs_login)());
    const auto end = Clock::now() + std::chrono::seconds(20);
    // Polls the status every 10 ms until it reads "ok", giving up after 20 s.
    while (take(QS(qs_status)()) != "ok") {
      if (Clock::now() > end) {
        error = "no sign-in";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The tone file's path from the helper's endpoints; empty if the key is absent.
    tone_ogg = helper.endpoints().value("tone_ogg", "");
  }

  // A running total recorded by the helper; callers take differences around one open.
  std::int64_t answer_us() { return helper.record().value("answer_us", std::int64_t{0}); }

  quorvane::testing::TemporaryFolder folder;
  qs::e2e::FakeWorldClient helper;
  std::string tone_ogg;
  std::string error;
};

World& world() {
  // Built on the first call, by whichever benchmark runs first.
  static World* shared = new World();  // the library's threads outlive main's end
  return *shared;
}

// Each benchmark calls this first, so a failed setup skips it with the stored message.
bool ready(benchmark::State& state) {
  if (!world().error.empty()) state.SkipWithError(world().error.c_str());
  return world().error.empty();
}

void BM_OpenToFirstSound(benchmark::State& state) {
  if (!ready(state)) return;
  const std::string uri = qs::e2e::tone_uri();
  std::vector<float> buffer(2 * 4096);
  double helper_us = 0;
  for (auto _ : state) {
    // Snapshot of the helper's total; the difference after close is the helper's share of this
    // open.
    const std::int64_t answered_before = world().answer_us();
    const auto start = Clock::now();
    const std::int64_t handle = QS(qs_open)(uri.c_str(), 0);
    if (handle == 0) {
      state.SkipWithError("qs_open answered 0");
      return;
    }
    bool sound = false;
    const auto limit = start + std::chrono::seconds(20);
    while (!sound && Clock::now() < limit) {
      const std::int32_t frames = QS(qs_read_pcm)(handle, buffer.data(), 4096);
      // Scans all 2 × frames interleaved samples; any magnitude above 1e-3 counts as sound.
      for (std::int32_t i = 0; i < 2 * frames && !sound; ++i) sound = std::fabs(buffer[static_cast<std::size_t>(i)]) > 1e-3f;
      // Yields when nothing has arrived yet rather than spinning on the read.
      if (frames <= 0) std::this_thread::yield();
    }
    // With manual time only open to first sound is counted; close and the helper bookkeeping fall
    // outside.
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!sound) {
      state.SkipWithError("no sound within 20 s");
      return;
    }
    QS(qs_stream_close)(handle);
    helper_us += static_cast<double>(world().answer_us() - answered_before);
  }
  // The helper's answer time averaged per iteration, converted from microseconds to milliseconds.
  state.counters["helper_answer_ms"] = benchmark::Counter(helper_us / 1000.0 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_OpenToFirstSound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DrainSixtySeconds(benchmark::State& state) {
  if (!ready(state)) return;
  const std::string uri = qs::e2e::tone_uri();
  std::vector<float> buffer(2 * 8192);
  std::int64_t frames_read = 0;
  for (auto _ : state) {
    const std::int64_t handle = QS(qs_open)(uri.c_str(), 0);
    if (handle == 0) {
      state.SkipWithError("qs_open answered 0");
      return;
    }
    const auto limit = Clock::now() + std::chrono::seconds(120);
    for (;;) {
      const std::int32_t frames = QS(qs_read_pcm)(handle, buffer.data(), 8192);
      // A negative count marks the end of the stream; zero only means no samples yet.
      if (frames < 0) break;
      frames_read += frames;
      if (frames == 0) std::this_thread::yield();
      if (Clock::now() > limit) {
        state.SkipWithError("the stream did not end within 120 s");
        return;
      }
    }
    QS(qs_stream_close)(handle);
  }
  // feed_bound_ms works out to 60 × 1000 × 0.020 / 2 = 600 ms, the shortest time a 60 s track can
  // drain at 2 s per 20 ms poll.
  const double iterations = static_cast<double>(state.iterations());
  // Frames over 44100 per iteration: audio seconds per pass, which should be near 60 for a
  // complete drain.
  state.counters["audio_s"] = benchmark::Counter(static_cast<double>(frames_read) / 44100.0 / iterations);
  // The feed hands out at most 2 s of samples per 20 ms poll of the player.
  state.counters["feed_bound_ms"] = benchmark::Counter(kTrackSeconds * 1000.0 * 0.020 / 2.0);
}
BENCHMARK(BM_DrainSixtySeconds)->Unit(benchmark::kMillisecond)->Iterations(2);

// libav alone: the same Ogg stream, demuxed and decoded, nothing else.
void BM_BareDecodeSixtySeconds(benchmark::State& state) {
  if (!ready(state)) return;
  std::int64_t samples = 0;
  for (auto _ : state) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, world().tone_ogg.c_str(), nullptr, nullptr) != 0) {
      state.SkipWithError("cannot open the tone file");
      return;
    }
    // Probing fills the codec parameters that are copied into the decoder below.
    avformat_find_stream_info(format, nullptr);
    const AVCodec* codec = nullptr;
    // Picks the audio stream and its decoder in one call; its index filters packets below.
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar);
    avcodec_open2(decoder, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Reads every packet to the end; only the audio stream's packets are decoded, and each is
    // drained of all its frames before the next.
    while (av_read_frame(format, packet) >= 0) {
      if (packet->stream_index == stream && avcodec_send_packet(decoder, packet) == 0) {
        while (avcodec_receive_frame(decoder, frame) == 0) samples += frame->nb_samples;
      }
      // Unreferencing lets the same packet be reused for the next read.
      av_packet_unref(packet);
    }
    // Frame, packet, decoder and input are released in reverse order of creation.
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
  }
  // nb_samples counts per channel, so dividing by 44100 and the iterations gives audio seconds per
  // pass, as audio_s above.
  state.counters["audio_s"] = benchmark::Counter(static_cast<double>(samples) / 44100.0 /
                                                 static_cast<double>(state.iterations()));
}
BENCHMARK(BM_BareDecodeSixtySeconds)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
