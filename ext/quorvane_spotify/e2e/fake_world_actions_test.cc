// The helper's actions: each answers its usage unless its words parse, and
// the content server's outages of silence take effect.
#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <string>
#include <thread>

#include "fake_world_client.h"
#include "temporary_folder.h"

namespace qs::e2e {
namespace {

// One action line and the exact answer line expected back.
struct ActionCase {
  const char* action;
  const char* answer;
};
// The cases probe each parser's edges: trailing junk, negatives, zero, missing or extra words. For
// cdn-trickle, an EVERY_MS of 0, BYTES of 0 or 16385, and a fifth word are each rejected, while MS
// of 0 with EVERY_MS 250 is accepted. A bare "cdn-urls" and a "cutting" without /N are rejected
// too.
const ActionCase kActionCases[] = {
    {"drop now", "usage: drop"},
    {"refuse maybe", "usage: refuse on|off"},
    {"late soon", "usage: late MS"},
    {"late -5", "usage: late MS"},
    {"late 0", "ok"},
    {"browser wander", "usage: browser hold|follow"},
    {"cdn-rate fast", "usage: cdn-rate BYTES"},
    {"cdn-rate 0", "ok"},
    {"cdn-refuse 2x", "usage: cdn-refuse N"},
    {"cdn-stall -1", "usage: cdn-stall N"},
    {"cdn-trickle 0", "usage: cdn-trickle AFTER_MS MS [EVERY_MS [BYTES]]"},
    {"cdn-trickle 0 100x", "usage: cdn-trickle AFTER_MS MS [EVERY_MS [BYTES]]"},
    {"cdn-trickle 0 100 0", "usage: cdn-trickle AFTER_MS MS [EVERY_MS [BYTES]]"},
    {"cdn-trickle 0 100 250 0", "usage: cdn-trickle AFTER_MS MS [EVERY_MS [BYTES]]"},
    {"cdn-trickle 0 100 250 16385", "usage: cdn-trickle AFTER_MS MS [EVERY_MS [BYTES]]"},
    {"cdn-trickle 0 100 250 9 1", "usage: cdn-trickle AFTER_MS MS [EVERY_MS [BYTES]]"},
    {"cdn-trickle 0 0 250", "ok"},
    {"cdn-trickle 0 0 250 1", "ok"},
    {"cdn-delay abc", "usage: cdn-delay MS [N]"},
    {"cdn-delay 12x", "usage: cdn-delay MS [N]"},
    {"cdn-delay 86400001", "usage: cdn-delay MS [N]"},
    {"cdn-delay 100 1 2", "usage: cdn-delay MS [N]"},
    {"cdn-delay 0", "ok"},
    {"cdn-delay 100 1", "ok"},
    {"cdn-link fast", "usage: cdn-link RTT_MS"},
    {"cdn-link 0", "ok"},
    {"cdn-outage 503", "usage: cdn-outage 503|404|429/VALUE|close|silent|cut|stall MS [N]"},
    {"cdn-outage quiet 100", "usage: cdn-outage 503|404|429/VALUE|close|silent|cut|stall MS [N]"},
    {"cdn-outage close 100abc", "usage: cdn-outage 503|404|429/VALUE|close|silent|cut|stall MS [N]"},
    {"cdn-outage stall 100 -1", "usage: cdn-outage 503|404|429/VALUE|close|silent|cut|stall MS [N]"},
    {"cdn-outage silent 0", "ok"},
    {"cdn-outage stall 0 1", "ok"},
    {"cdn-urls", "usage: cdn-urls good|refusing[/N]|cutting/N|silent|dead|blackhole..."},
    {"cdn-urls good nowhere", "usage: cdn-urls good|refusing[/N]|cutting/N|silent|dead|blackhole..."},
    {"cdn-urls blackhole silent good", "ok"},
    {"cdn-urls good refusing/x", "usage: cdn-urls good|refusing[/N]|cutting/N|silent|dead|blackhole..."},
    {"cdn-urls cutting", "usage: cdn-urls good|refusing[/N]|cutting/N|silent|dead|blackhole..."},
    {"cdn-urls silent/2", "usage: cdn-urls good|refusing[/N]|cutting/N|silent|dead|blackhole..."},
    {"cdn-urls refusing/2 cutting/1 good", "ok"},
    {"api elsewhere", "usage: api stranger"},
    {"record now", "usage: record"},
    {"fly", "unknown action"},
};

// Every case goes to the same helper in order, so each accepted action changes the helper's state
// for the cases after it. A failure names its action line.
TEST(FakeWorldActions, AnswerTheirUsageUnlessTheirWordsParse) {
  quorvane::testing::TemporaryFolder folder;
  FakeWorldClient world;
  ASSERT_TRUE(world.start(folder, 1)) << world.error();
  for (const auto& c : kActionCases) EXPECT_EQ(world.act(c.action), c.answer) << c.action;
}

// One outage action and what the raw client should see before the server goes quiet.
struct SilenceCase {
  const char* action;
  const char* head_start;  // "" when no head comes
  std::size_t body_bytes;  // that come before the silence
};
// The request below asks for bytes 0-9. "silent" sends no head at all, and "stall" sends a 206
// head and then 5 of those 10 bytes.
const SilenceCase kSilenceCases[] = {
    {"cdn-outage silent 60000", "", 0},
    {"cdn-outage stall 60000", "HTTP/1.1 206", 5},
};

TEST(FakeWorldActions, OutagesOfSilenceHoldTheContentServersAnswers) {
  quorvane::testing::TemporaryFolder folder;
  FakeWorldClient world;
  ASSERT_TRUE(world.start(folder, 1)) << world.error();
  // "http://127.0.0.1:PORT/audio/tones"
  const std::string cdn = world.endpoints().value("cdn", "");
  const auto port = static_cast<asio::ip::port_type>(std::stoi(cdn.substr(cdn.rfind(':') + 1)));
  for (const auto& c : kSilenceCases) {
    SCOPED_TRACE(c.action);
    ASSERT_EQ(world.act(c.action), "ok");
    // Read before connecting, so the request this case makes shows as exactly one more.
    const std::size_t asked_before = world.record().value("cdn_requests", 0u);
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), port});
    asio::write(socket, asio::buffer(std::string_view("GET /audio/tones HTTP/1.1\r\nHost: x\r\nRange: bytes=0-9\r\n\r\n")));
    std::string received;
    // With no head expected, nothing is read, so the test never waits on a read that cannot end.
    if (*c.head_start != '\0') {
      // read_until may take bytes past the delimiter; head_end counts through the "\r\n\r\n".
      const std::size_t head_end = asio::read_until(socket, asio::dynamic_buffer(received), "\r\n\r\n");
      EXPECT_TRUE(received.starts_with(c.head_start)) << received;
      // Reads only the shortfall, so the test never waits for bytes beyond the point where the
      // server stops.
      if (received.size() < head_end + c.body_bytes)
        asio::read(socket, asio::dynamic_buffer(received), asio::transfer_exactly(head_end + c.body_bytes - received.size()));
      EXPECT_EQ(received.size(), head_end + c.body_bytes);
    }
    // The helper may count the request after its bytes went out, so the count is polled for up to
    // 500 × 10 ms, that is 5 s.
    for (int i = 0; i < 500 && world.record().value("cdn_requests", 0u) == asked_before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(world.record().value("cdn_requests", 0u), asked_before + 1);
    // Nothing more comes while the client stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The socket stays open through this check, so the silence is not due to a close. It closes
    // when the loop turns, before the next case.
    EXPECT_EQ(socket.available(), 0u);
  }
}

}  // namespace
}  // namespace qs::e2e
