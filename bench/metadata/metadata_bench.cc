// A track carrying 200 restrictions of 500-byte country lists. The anchor is
// libprotobuf's decode of the same bytes; the measured path adds our decode
// (with its trace check), the restriction and availability conversions and
// the decision. Only the last restriction is of the user's catalogue and the
// user's country is not on its list, so the decision reads every restriction
// and the whole of the last list.
#include <benchmark/benchmark.h>

#include <string>

#include "metadata.pb.h"
#include "metadata/list_conversion.h"
#include "metadata/metadata.h"
#include "metadata/restriction.h"

namespace {

std::string track_bytes() {
  qs::meta::Track track;
  track.set_gid(std::string(16, '\x01'));
  track.mutable_album()->set_gid(std::string(16, '\x02'));
  std::string countries;
  for (int i = 0; countries.size() < 500; ++i) {
    countries += static_cast<char>('A' + i % 26);
    countries += static_cast<char>('A' + i / 26 % 26);
  }
  for (int i = 0; i < 200; ++i) {
    auto* restriction = track.add_restriction();
    restriction->add_catalogue(1);
    restriction->add_catalogue_str(i == 199 ? "premium" : "free");
    restriction->set_countries_forbidden(countries);
  }
  auto* start = track.add_availability()->mutable_start();
  start->set_year(2020);
  start->set_month(1);
  start->set_day(1);
  return track.SerializeAsString();
}

void BM_ProtobufDecodeOnly(benchmark::State& state) {
  const std::string bytes = track_bytes();
  for (auto _ : state) {
    qs::meta::Track track;
    benchmark::DoNotOptimize(track.ParseFromString(bytes));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ProtobufDecodeOnly);

void BM_DecodeConvertDecide(benchmark::State& state) {
  const std::string bytes = track_bytes();
  const qs::UserData user{"ZZ", "someone", {}};
  const qs::Date now = qs::Date::now();
  for (auto _ : state) {
    qs::meta::Track track;
    if (!qs::decode_record(bytes, track)) state.SkipWithError("decode failed");
    const auto restrictions = qs::convert_list(track.restriction(), &qs::Restriction::from_message);
    const auto availability = qs::try_convert_list(track.availability(), &qs::Availability::from_message);
    benchmark::DoNotOptimize(qs::available_for_user(user, *availability, restrictions, now));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeConvertDecide);

}  // namespace

BENCHMARK_MAIN();
