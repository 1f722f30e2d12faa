// Hash cash: candidates tried per second on puzzles whose first qualifying
// counter is known, beside the anchor, one EVP SHA-1 digest of 32 bytes (what
// `openssl speed -bytes 32 sha1` measures). The solver should reach at least
// 70 % of the anchor's rate.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "session/tokens/hash_cash.h"

namespace {

struct Puzzle {
  std::string context;
  std::vector<std::uint8_t> prefix;
  std::int32_t length;
  std::uint64_t counter;  // the first qualifying one
};

const Puzzle kPuzzles[] = {
    {"", {0xde, 0xad, 0xbe, 0xef, 0xde, 0xad, 0xbe, 0xef, 0xde, 0xad, 0xbe, 0xef, 0xde, 0xad, 0xbe, 0xef}, 16, 91379},
    {"ctx", {0x00, 0xff, 0x00, 0xff}, 20, 18882},
};

void BM_SolveHashCash(benchmark::State& state) {
  const Puzzle& puzzle = kPuzzles[state.range(0)];
  const std::span<const std::uint8_t> context(reinterpret_cast<const std::uint8_t*>(puzzle.context.data()),
                                              puzzle.context.size());
  std::array<std::uint8_t, 16> suffix{};
  for (auto _ : state) {
    auto took = qs::solve_hash_cash(context, puzzle.prefix, puzzle.length, suffix);
    if (!took) state.SkipWithError("not solved");
    benchmark::DoNotOptimize(suffix);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (puzzle.counter + 1)));
}
BENCHMARK(BM_SolveHashCash)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Sha1Of32Bytes(benchmark::State& state) {
  EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  std::array<std::uint8_t, 32> message{};
  unsigned char digest[EVP_MAX_MD_SIZE];
  std::uint64_t counter = 0;
  for (auto _ : state) {
    message[31] = static_cast<std::uint8_t>(++counter);
    EVP_Digest(message.data(), message.size(), digest, nullptr, sha1, nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  EVP_MD_free(sha1);
}
BENCHMARK(BM_Sha1Of32Bytes);

}  // namespace

BENCHMARK_MAIN();
