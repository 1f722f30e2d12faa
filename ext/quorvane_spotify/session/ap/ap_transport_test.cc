/*
 * Tests ApTransport over a loopback socket pair. One test has a peer write reference frames,
 * whole, cut or tampered, and then shut down its send side, and checks how many frames and which
 * errors come out and that the stream ends; the other runs two transports that each send and
 * receive 10,000 seeded random frames at the same time on one io_context.
 */
#include "session/ap/ap_transport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <asio/write.hpp>

#include "session/ap/ap_test_data.h"
#include "testkit/run_coroutine.h"

namespace qs {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test_data::from_hex;
using testkit::loopback_socket_pair;
using testkit::run_coroutine;

std::array<std::uint8_t, 32> transport_key() {
  std::array<std::uint8_t, 32> key;
  // The receive key for the reference frames, so the decoder can read what reference_wire()
  // returns.
  const Bytes bytes = from_hex(test_data::shannon_vectors()["codec_key"]);
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// Used only as a send key in the end-of-stream test, which never sends, so its value does not
// matter; the other 29 bytes are zero.
const std::array<std::uint8_t, 32> kWrongKey = {7, 7, 7};

// The reference frames of counters 0 and 1, as a peer keyed with transport_key sends them.
Bytes reference_wire(std::size_t frame) {
  return from_hex(test_data::shannon_vectors()["frames"][frame]["wire"]);
}

struct Outcome {
  std::vector<Bytes> payloads;
  std::vector<std::string> errors;
  bool ended = false;
};

// Reads until the end of the stream (at most 10 answers).
asio::awaitable<Outcome> read_all(ApTransport& transport) {
  Outcome outcome;
  // The cap of ten ends the loop even if the transport never reports an end; errors are recorded
  // without stopping, which is how the cases check that an error is followed by the end.
  for (int i = 0; i < 10; ++i) {
    auto next = co_await transport.next_frame();
    if (!next) {
      outcome.errors.push_back(next.error().error().text());
    } else if (!next->has_value()) {
      outcome.ended = true;
      break;
    } else {
      outcome.payloads.emplace_back((*next)->payload.begin(), (*next)->payload.end());
    }
  }
  co_return outcome;
}

struct EndCase {
  std::string name;
  Bytes peer_sends;
  std::size_t frames;
  std::vector<std::string> errors;
};

TEST(ApTransport, StreamEndAtABoundaryIsCleanAndInsideAFrameIsAnError) {
  const Bytes first = reference_wire(0);
  const Bytes second = reference_wire(1);
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  Bytes cut = both;
  // Dropping the last two bytes leaves the second frame incomplete, so bytes remain in the read
  // buffer at end of stream.
  cut.resize(cut.size() - 2);
  Bytes header_only = first;
  // Only the first three bytes of the second frame follow; the case expects a clean end, so those
  // bytes must already have left read_buffer_ when the stream ends.
  header_only.insert(header_only.end(), second.begin(), second.begin() + 3);
  Bytes tampered = both;
  // Flipping the lowest bit of the last byte makes the second frame fail with a MAC mismatch.
  tampered.back() ^= 1;
  tampered.insert(tampered.end(), first.begin(), first.end());  // never read: the read side ended

  const EndCase cases[] = {
      {"at a frame boundary", both, 2, {}},
      {"right after a header", header_only, 1, {}},
      {"inside a payload", cut, 1, {"bytes remaining on stream"}},
      {"after a MAC mismatch", tampered, 1, {"MAC mismatch"}},
      {"with nothing sent", {}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    auto [ours, peer] = loopback_socket_pair(io);
    ApTransport transport(std::move(ours), kWrongKey, transport_key());
    if (!c.peer_sends.empty()) asio::write(peer, asio::buffer(c.peer_sends));
    // Shutting down the peer's send side gives the reader end of file after the written bytes.
    peer.shutdown(asio::ip::tcp::socket::shutdown_send);
    const Outcome outcome = run_coroutine(io, read_all(transport));
    EXPECT_EQ(outcome.payloads.size(), c.frames);
    EXPECT_EQ(outcome.errors, c.errors);
    EXPECT_TRUE(outcome.ended);
  }
}

// Both peers send and receive 10,000 random frames at the same time.
TEST(ApTransport, TenThousandRandomFramesBothWaysAtOnce) {
  constexpr int kFrames = 10000;
  const std::array<std::uint8_t, 32> key_a = {1, 2, 3};
  const std::array<std::uint8_t, 32> key_b = {4, 5, 6};
  asio::io_context io;
  auto [socket_a, socket_b] = loopback_socket_pair(io);
  ApTransport a(std::move(socket_a), key_a, key_b);
  // Each side's receive key is the other side's send key.
  ApTransport b(std::move(socket_b), key_b, key_a);

  // Frame i of a sender seeded s: its type and payload are drawn again by the
  // receiver from the same seed.
  auto frame_for = [](std::mt19937& random, std::uint8_t& type, Bytes& payload) {
    type = static_cast<std::uint8_t>(random());
    const auto size_class = random() % 100;
    // About 90 of 100 frames are under 600 bytes, 9 are under 9000, and 1 in 100 is exactly 65535
    // bytes long.
    const std::size_t size = size_class < 90 ? random() % 600 : size_class < 99 ? random() % 9000 : 65535;
    payload.resize(size);
    for (auto& byte : payload) byte = static_cast<std::uint8_t>(random());
  };
  auto sender = [&](ApTransport& transport, unsigned seed) -> asio::awaitable<int> {
    std::mt19937 random(seed);
    std::uint8_t type;
    Bytes payload;
    for (int i = 0; i < kFrames; ++i) {
      frame_for(random, type, payload);
      if (!co_await transport.send(type, payload)) co_return i;
    }
    co_return kFrames;
  };
  auto receiver = [&](ApTransport& transport, unsigned seed) -> asio::awaitable<int> {
    std::mt19937 random(seed);
    std::uint8_t type;
    Bytes payload;
    for (int i = 0; i < kFrames; ++i) {
      frame_for(random, type, payload);
      auto next = co_await transport.next_frame();
      if (!next || !next->has_value() || (*next)->packet_type != type ||
          !std::equal(payload.begin(), payload.end(), (*next)->payload.begin(), (*next)->payload.end())) {
        co_return i;
      }
    }
    co_return kFrames;
  };

  int sent_a = -1, sent_b = -1, received_a = -1, received_b = -1;
  // The completion handler ignores any exception and stores the count; a value left at -1 means
  // the coroutine did not finish within run_for.
  auto store = [](int& into) { return [&into](std::exception_ptr, int count) { into = count; }; };
  asio::co_spawn(io, sender(a, 11), store(sent_a));
  asio::co_spawn(io, sender(b, 22), store(sent_b));
  // Receiver seeds match the other side's sender seeds, 22 for a and 11 for b, so each receiver
  // draws the same frames its peer sent.
  asio::co_spawn(io, receiver(a, 22), store(received_a));
  asio::co_spawn(io, receiver(b, 11), store(received_b));
  // A hang guard just under the test's own limit: the frames take about 20 s
  // under AddressSanitizer alone, several times that on a loaded machine.
  io.run_for(std::chrono::seconds(110));
  EXPECT_EQ(sent_a, kFrames);
  EXPECT_EQ(sent_b, kFrames);
  EXPECT_EQ(received_a, kFrames);
  EXPECT_EQ(received_b, kFrames);
}

}  // namespace
}  // namespace qs
