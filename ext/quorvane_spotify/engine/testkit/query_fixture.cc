/*
 * Builds item URIs from a fixed id prefix and a number, names the ItemScript cases used by the
 * query tests, and binds the fixture's fakes into a QueryContext.
 */
#include "engine/testkit/query_fixture.h"

#include <cstdlib>

namespace qs::testkit {

SpotifyUri item_id(std::string_view kind, std::uint64_t number) {
  Result<SpotifyUri> uri = SpotifyUri::from_uri("spotify:" + std::string(kind) + ":" +
                                                SpotifyId(0x5eed, number).to_base62());
  // Aborts rather than returning an error, so a kind the parser rejects ends the test process.
  if (!uri) std::abort();
  return std::move(*uri);
}

std::string item_uri(std::string_view kind, std::uint64_t number) { return item_id(kind, number).to_uri(); }

ItemScript answering_after(std::chrono::milliseconds delay) {
  ItemScript script;
  script.delay = delay;
  return script;
}

ItemScript answering_once_in_flight(int lookups) {
  ItemScript script;
  script.in_flight_first = lookups;
  return script;
}

ItemScript answering_once(std::function<bool()> done) {
  ItemScript script;
  script.once = std::move(done);
  return script;
}

ItemScript failing_with(ErrorKind kind) {
  ItemScript script;
  script.error = kind;
  return script;
}

ItemScript hanging() {
  ItemScript script;
  script.hang = true;
  return script;
}

ItemScript faulting() {
  ItemScript script;
  script.fault = true;
  return script;
}

QueryFixture::QueryFixture() = default;

QueryContext QueryFixture::context() {
  // The context refers to the fixture's shared fakes and the runtime's workers, so it must not
  // outlive the fixture.
  return QueryContext{session, latch, metadata, request_limit, runtime.executors().workers};
}

}  // namespace qs::testkit
