// SpotifyId::to_base62 folds 32-bit limbs with 64-bit arithmetic; the anchor
// is the obvious loop dividing a 128-bit integer by 62, 22 times. FileId's
// base16 is the floor: a table lookup per nibble.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "session/ids/spotify_id.h"

namespace {

// Each benchmark cycles through this many values with `i++ % kValues`, so consecutive iterations
// see different inputs and no single result can be cached.
constexpr std::size_t kValues = 1024;

std::vector<qs::SpotifyId> random_ids() {
  // A fixed seed means every benchmark that calls this builds the same 1024 ids, so the encoders
  // are compared on identical inputs.
  std::mt19937_64 random(7);
  std::vector<qs::SpotifyId> ids;
  for (std::size_t i = 0; i < kValues; ++i) ids.emplace_back(random(), random());
  return ids;
}

// Fills digits from the right, one division by 62 per digit. 62^21 is below 2^128 and 62^22 is
// above it, so 22 digits hold any 128-bit value. Leading positions stay '0' once the value reaches
// zero.
std::string naive_base62(unsigned __int128 value) {
  static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string text(22, '0');
  for (int i = 21; i >= 0; --i) {
    text[i] = kAlphabet[static_cast<int>(value % 62)];
    value /= 62;
  }
  return text;
}

void BM_SpotifyIdToBase62(benchmark::State& state) {
  const auto ids = random_ids();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ids[i++ % kValues].to_base62());
  }
}
BENCHMARK(BM_SpotifyIdToBase62);

void BM_NaiveDivide128ToBase62(benchmark::State& state) {
  const auto ids = random_ids();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& id = ids[i++ % kValues];
    // Rebuilds the 128-bit integer from `high()` in the top 64 bits and `low()` in the bottom 64,
    // so the naive loop divides the same value the id holds.
    benchmark::DoNotOptimize(naive_base62((static_cast<unsigned __int128>(id.high()) << 64) | id.low()));
  }
}
BENCHMARK(BM_NaiveDivide128ToBase62);

void BM_SpotifyIdFromBase62(benchmark::State& state) {
  std::vector<std::string> texts;
  // The texts are built before the timed loop, so only `from_base62` is measured.
  for (const auto& id : random_ids()) texts.push_back(id.to_base62());
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qs::SpotifyId::from_base62(texts[i++ % kValues]));
  }
}
BENCHMARK(BM_SpotifyIdFromBase62);

void BM_FileIdToBase16(benchmark::State& state) {
  std::vector<qs::FileId> files;
  std::mt19937 random(11);
  for (std::size_t n = 0; n < kValues; ++n) {
    std::array<std::uint8_t, 20> bytes{};
    // Each FileId takes 20 bytes, each being the low 8 bits of a draw from a separate generator
    // seeded with 11.
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    files.emplace_back(bytes);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(files[i++ % kValues].to_base16());
  }
}
BENCHMARK(BM_FileIdToBase16);

}  // namespace

BENCHMARK_MAIN();
