// The largest SPEAK request (a 16 MiB frame) through the payload checks and the
// strict UTF-8 -> UTF-16 conversion, beside glibc iconv converting the same text.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "core/bridge_commands.h"
#include "core/frame_codec.h"

namespace {

using namespace quorvane::bridge;

// Mostly ASCII prose with accented letters, some CJK and an emoji now and then.
std::string sample_text(std::size_t size) {
  // The piece mixes one-, two-, three- and four-byte UTF-8 sequences, so the conversion sees every
  // sequence length and surrogate pairs.
  static const std::string kPiece =
      "Grüße aus Köln: the quick brown fox jumps over the lazy dog. "
      "Ça va très bien, merci. 音声合成のテスト。 Déjà vu 🙂 ";
  // Whole pieces are appended while they fit, then 'x' pads to exactly size bytes, so no
  // multi-byte sequence is cut at the end.
  std::string text;
  text.reserve(size + kPiece.size());
  while (text.size() + kPiece.size() <= size) text += kPiece;
  while (text.size() < size) text += 'x';
  return text;
}

constexpr std::size_t kTextSize = kMaxFrameLength - 8;  // flags and count fill the frame

// Every method reports success except GetOutputStream; Speak keeps only the UTF-16 length, so the
// timing covers the checks and conversion, not synthesis.
class SilentVoice final : public SpeechVoice {
 public:
  HResult SetPriority(std::int32_t) override { return kSOk; }
  HResult GetOutputStream(std::unique_ptr<OutputStream>&) override { return kEFail; }
  HResult SetOutputStream(OutputStream&, bool) override { return kSOk; }
  HResult SetOutputToken(ObjectToken*, bool) override { return kSOk; }
  HResult SetVoice(ObjectToken&) override { return kSOk; }
  HResult GetVolume(std::uint16_t&) override { return kSOk; }
  HResult SetVolume(std::uint16_t) override { return kSOk; }
  HResult SetRate(std::int32_t) override { return kSOk; }
  HResult Speak(std::u16string_view text, std::uint32_t) override {
    benchmark::DoNotOptimize(text.data());
    // Overwritten on each call, so after the loop it holds the last request's length.
    units = text.size();
    return kSOk;
  }
  HResult Pause() override { return kSOk; }
  HResult Resume() override { return kSOk; }
  HResult GetStatus(VoiceStatus&, SapiText&) override { return kSOk; }
  std::size_t units = 0;
};

// Passed only so BridgeCommands can be built; its creation methods report kEFail.
class NoEngine final : public SpeechEngine {
 public:
  HResult Initialize() override { return kSOk; }
  void Uninitialize() override {}
  HResult CreateVoice(std::unique_ptr<SpeechVoice>&) override { return kEFail; }
  HResult CreateTokenCategory(std::unique_ptr<TokenCategory>&) override { return kEFail; }
};

void BM_SpeakChecksAndUtf8ToUtf16(benchmark::State& state) {
  const std::string text = sample_text(kTextSize);
  std::vector<std::uint8_t> payload;
  AppendU32(payload, kSpfAsync);
  // The payload is the flags word followed by the string as AppendString encodes it.
  AppendString(payload, text);
  NoEngine engine;
  SilentVoice voice;
  BridgeCommands commands(engine, voice);
  for (auto _ : state) {
    // Run takes the raw command byte and payload as a request would carry them; any status other
    // than kSOk stops the benchmark.
    CommandOutcome outcome = commands.Run(static_cast<std::uint8_t>(Command::kSpeak), payload);
    if (outcome.status != kSOk) {
      state.SkipWithError("SPEAK rejected the text");
      break;
    }
  }
  // Bytes processed are the UTF-8 text bytes, so both benchmarks report the same quantity.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  // Comparing utf16_units with the iconv benchmark checks that both conversions produced the same
  // length.
  state.counters["utf16_units"] = static_cast<double>(voice.units);
}
BENCHMARK(BM_SpeakChecksAndUtf8ToUtf16)->Unit(benchmark::kMillisecond);

void BM_IconvUtf8ToUtf16(benchmark::State& state) {
  const std::string text = sample_text(kTextSize);
  std::u16string wide(text.size(), u'\0');
  iconv_t converter = iconv_open("UTF-16LE", "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  std::size_t units = 0;
  for (auto _ : state) {
    // A fresh output buffer each time, as the bridge builds one per request.
    std::u16string out(text.size(), u'\0');
    // iconv's signature takes char**; the input is only read.
    char* in = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    char* out_pointer = reinterpret_cast<char*>(out.data());
    std::size_t out_left = out.size() * sizeof(char16_t);
    // iconv returns (size_t)-1 on failure, which ends the run.
    if (iconv(converter, &in, &in_left, &out_pointer, &out_left) == static_cast<std::size_t>(-1)) {
      state.SkipWithError("iconv failed");
      break;
    }
    // Units written are the buffer's units minus the bytes left, halved to code units.
    units = out.size() - out_left / sizeof(char16_t);
    benchmark::DoNotOptimize(out.data());
  }
  iconv_close(converter);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["utf16_units"] = static_cast<double>(units);
}
BENCHMARK(BM_IconvUtf8ToUtf16)->Unit(benchmark::kMillisecond);

}  // namespace
