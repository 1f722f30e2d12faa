/*
 * Death test: player_fatal must write its prefixed line to standard error, then pass the same line
 * to the installed writer, then exit with status 1.
 */
#include "playback/player/player_fatal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/platform/platform.h"

namespace qs {
namespace {

// Marks each line it gets with "host log: ", so the expected output can tell the two copies apart.
void write_marked(std::string_view line) noexcept {
  platform::write_to_stderr("host log: ");
  platform::write_to_stderr(line);
  platform::write_to_stderr("\n");
}

TEST(PlayerFatalDeathTest, SaysWhyOnTheStandardErrorStreamAndToTheHostsLog) {
  // No log facade sink is installed here, as in the product.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string line = "[spotify] the player ends the process: PlayerState::is_playing in invalid state";
  // Under the threadsafe style the child runs this statement itself, so the writer is set inside
  // it.
  EXPECT_EXIT(
      {
        set_player_fatal_writer(&write_marked);
        player_fatal("PlayerState::is_playing in invalid state");
      },
      testing::ExitedWithCode(1), testing::HasSubstr(line + "\nhost log: " + line + "\n"));
}

}  // namespace
}  // namespace qs
