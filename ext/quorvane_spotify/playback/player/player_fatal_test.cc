#include "playback/player/player_fatal.h"

#include <gtest/gtest.h>

#include "base/platform/platform.h"

namespace qs {
namespace {

void write_marked(std::string_view line) noexcept {
  platform::write_to_stderr("host log: ");
  platform::write_to_stderr(line);
  platform::write_to_stderr("\n");
}

TEST(PlayerFatalDeathTest, SaysWhyOnTheStandardErrorStreamAndToTheHostsLog) {
  // No log facade sink is installed here, as in the product.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        set_player_fatal_writer(&write_marked);
        player_fatal("PlayerState::is_playing in invalid state");
      },
      testing::ExitedWithCode(1),
      "PlayerState::is_playing in invalid state\nhost log: PlayerState::is_playing in invalid state");
}

}  // namespace
}  // namespace qs
