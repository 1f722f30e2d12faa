// A track load to its first packet, from a loopback content server that waits
// 50 ms before each answer, beside the floor those waits set (the counter
// floor_ms: the load's requests × 50 ms): the gap is our own work between
// the answers. Per format
// (Ogg seeks bisect, MP3 seeks read on linearly) and start position (0, 30 s).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "audio_fixtures.h"
#include "playback/track_loader.h"
#include "testkit/fake_cdn.h"
#include "testkit/fake_metadata_api.h"
#include "testkit/fake_playback_session.h"
#include "testkit/metadata_messages.h"
#include "testkit/ogg_fixtures.h"
#include "wav_writer.h"

namespace qs {
namespace {

using namespace std::chrono_literals;
namespace audio = qa::testing;

constexpr auto kAnswerDelay = 50ms;
constexpr int kSeconds = 60;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One track per format on the server, made once for the run.
struct Fixture {
  audio::TemporaryFolder folder;
  testkit::FakeCdn cdn;
  std::shared_ptr<testkit::FakePlaybackSession> session;
  std::shared_ptr<testkit::FakeMetadataApi> api = std::make_shared<testkit::FakeMetadataApi>();

  Fixture() {
    testkit::FakePlaybackSessionOptions options;
    // Every cell of the per-domain budget is free: its clock moves 30 s at every look.
    options.http.monotonic_clock = [] {
      static std::atomic<std::int64_t> looks{0};
      return std::chrono::steady_clock::time_point(30s * looks.fetch_add(1));
    };
    session = testkit::FakePlaybackSession::create(std::move(options));
    session->set_metadata(api);
    const std::string wav = folder.file("noise.wav");
    audio::write_wav(wav, {}, audio::noise_signal(kSeconds * 44100, 2, 3));
    audio::encode(wav, folder.file("noise.ogg"), {"-c:a", "libvorbis", "-q:a", "8"});
    const std::string ogg = read_file(folder.file("noise.ogg"));
    const auto wrapped = testkit::wrap_service_ogg(std::vector<std::uint8_t>(ogg.begin(), ogg.end()), {0, 1, 0, 1});
    serve(1, AudioFileFormat::kOggVorbis320, std::string(wrapped.begin(), wrapped.end()));
    audio::encode_with_lame(wav, folder.file("noise.mp3"), {"-b", "320"});
    serve(2, AudioFileFormat::kMp3_320, read_file(folder.file("noise.mp3")));
  }
  ~Fixture() { session->shutdown(); }

  void serve(std::uint64_t n, AudioFileFormat format, std::string bytes) {
    meta::Track track = testkit::minimal_track(n);
    track.set_duration(kSeconds * 1000);
    const std::string id(20, static_cast<char>(n));
    auto* file = track.add_file();
    file->set_file_id(id);
    file->set_format(audio_file_format_wire_value(format));
    const std::string path = "/audio/" + std::to_string(n);
    session->set_cdn_urls(FileId::from_raw(id), {cdn.add_file(path, std::move(bytes))});
    cdn.set_default(path, testkit::CdnScript{.head_delay = kAnswerDelay});
    const SpotifyUri uri = *SpotifyUri::from_gid(SpotifyUriKind::kTrack, track.gid());
    api->set_answer(uri.to_uri(), testkit::FakeMetadataApi::Answer::payload(track.SerializeAsString()));
  }
};

Fixture& fixture() {
  static Fixture* made = new Fixture();
  return *made;
}

void BM_LoadToFirstPacket(benchmark::State& state) {
  Fixture& f = fixture();
  const auto track = static_cast<std::uint64_t>(state.range(0));
  const auto start_ms = static_cast<std::uint32_t>(state.range(1));
  const SpotifyUri uri = *SpotifyUri::from_gid(SpotifyUriKind::kTrack, testkit::gid(track));
  const std::string path = "/audio/" + std::to_string(track);
  std::size_t requests = 0;
  for (auto _ : state) {
    const std::size_t before = f.cdn.log(path).size();
    PlayerTrackLoader loader(f.session, PlayerConfig{}, std::make_shared<LocalFileLookup>());
    std::optional<LoadedTrack> loaded = loader.load_track(uri, start_ms);
    if (!loaded || !loaded->decoder->next_packet()) {
      state.SkipWithError("load failed");
      return;
    }
    requests += f.cdn.log(path).size() - before;
  }
  const double per_load = static_cast<double>(requests) / static_cast<double>(state.iterations());
  state.counters["requests"] = per_load;
  state.counters["floor_ms"] = per_load * std::chrono::duration<double, std::milli>(kAnswerDelay).count();
}

// Track 1 is Ogg Vorbis 320, track 2 MP3 320.
BENCHMARK(BM_LoadToFirstPacket)
    ->ArgNames({"track", "start_ms"})
    ->Args({1, 0})
    ->Args({1, 30000})
    ->Args({2, 0})
    ->Args({2, 30000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace qs

BENCHMARK_MAIN();
