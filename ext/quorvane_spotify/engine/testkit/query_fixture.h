// What the tests of the queries share: a runtime of two workers, a catalogue
// with its metadata service, a scripted session, the log file, and the query
// context that binds them with a latch of its own.
//
//   QueryFixture f;
//   f.catalogue->add_track(item_uri("track", 1), track);
//   auto rows = f.run(track_rows(f.context(), {item_uri("track", 1)}, 10));
//
// Threading: the fakes may be scripted from the test's thread between runs.
#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/engine_runtime.h"
#include "engine/queries/query_context.h"
#include "engine/testkit/fake_metadata.h"
#include "engine/testkit/fake_session.h"
#include "engine/testkit/log_file.h"
#include "engine/testkit/run_on_runtime.h"

namespace qs::testkit {

// "spotify:{kind}:" and the base62 text of the id `number`.
std::string item_uri(std::string_view kind, std::uint64_t number);
// The parsed form, for records that name items.
SpotifyUri item_id(std::string_view kind, std::uint64_t number);

// How an item answers, by name.
ItemScript answering_after(std::chrono::milliseconds delay);
// Answers once `lookups` lookups have been in flight at once.
ItemScript answering_once_in_flight(int lookups);
// Answers once `done` holds.
ItemScript answering_once(std::function<bool()> done);
ItemScript failing_with(ErrorKind kind);
ItemScript hanging();
ItemScript faulting();

// A session reply carrying `answer` at once.
template <typename T>
FakeReply<T> reply_with(T answer) {
  FakeReply<T> reply;
  reply.answer = std::move(answer);
  return reply;
}

struct QueryFixture {
  QueryFixture();

  // A context over the fixture's session, metadata, latch and limit.
  QueryContext context();

  template <typename T>
  T run(asio::awaitable<T> task) {
    return run_on(runtime, std::move(task));
  }

  LogFile log;
  std::shared_ptr<FakeCatalogue> catalogue = std::make_shared<FakeCatalogue>();
  std::shared_ptr<FakeMetadata> metadata = std::make_shared<FakeMetadata>(catalogue);
  std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
  std::shared_ptr<NetworkLatch> latch = std::make_shared<NetworkLatch>();
  std::chrono::milliseconds request_limit{8000};
  // Last, so its tasks end before the fakes they use.
  EngineRuntime runtime{start_system_thread};
};

}  // namespace qs::testkit
