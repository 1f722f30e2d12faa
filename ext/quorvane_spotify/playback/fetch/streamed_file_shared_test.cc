#include "playback/fetch/streamed_file_shared.h"

#include <gtest/gtest.h>

namespace qs {
namespace {

using namespace std::chrono_literals;

TEST(StreamedFileShared, PingTimeStartsWithTheInitialEstimate) {
  StreamedFileShared shared("http://127.0.0.1:9/audio", 1000, 40'000, AudioFetchParams::get(),
                            asio::any_io_executor());
  EXPECT_EQ(shared.ping_time(), 500ms);
  shared.set_ping_time_ms(120);
  EXPECT_EQ(shared.ping_time(), 120ms);
  EXPECT_FALSE(shared.is_download_streaming());
  EXPECT_EQ(shared.download_slots.available(), 1u);
}

}  // namespace
}  // namespace qs
