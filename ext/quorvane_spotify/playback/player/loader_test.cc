/*
 * Checks when a Loader asks its load to stop: only when it is destroyed while the load has not
 * ended. Each case builds a PendingLoad, which creates a one-shot channel and a stop source, keeps
 * the sender and a token, and gives the receiver and the source to the Loader. The cases then
 * destroy, move, move-assign, or let the load end before destroying, and read the kept token.
 */
#include "playback/player/loader.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace qs {
namespace {

// A loader of a load that has not ended yet, and the load's side of it.
struct PendingLoad {
  // The token is taken before the source is moved into the loader, so stop requests stay
  // observable afterwards.
  PendingLoad() {
    auto [result, receiver] = OneShot<LoadedTrack>::create();
    sender.emplace(std::move(result));
    stop = source.get_token();
    loader.emplace(std::move(receiver), std::move(source));
  }
  std::stop_source source;
  std::stop_token stop;
  std::optional<OneShot<LoadedTrack>::Sender> sender;
  std::optional<Loader> loader;
};

TEST(Loader, AsksItsLoadToStopOnlyWhenDroppedUnfinished) {
  {
    PendingLoad load;
    load.loader.reset();
    EXPECT_TRUE(load.stop.stop_requested()) << "dropped unfinished";
  }
  {
    PendingLoad load;
    Loader moved(std::move(*load.loader));
    load.loader.reset();
    EXPECT_FALSE(load.stop.stop_requested()) << "a moved-from loader stops nothing";
    { Loader gone = std::move(moved); }
    EXPECT_TRUE(load.stop.stop_requested()) << "the loader it moved to, dropped";
  }
  {
    PendingLoad replaced;
    PendingLoad newer;
    *replaced.loader = std::move(*newer.loader);
    EXPECT_TRUE(replaced.stop.stop_requested()) << "replaced by a newer load";
    EXPECT_FALSE(newer.stop.stop_requested());
  }
  {
    PendingLoad failed;
    failed.sender.reset();  // the load ended without a track
    // Polling first lets the loader see that the load ended; the check below relies on this.
    ASSERT_TRUE(failed.loader->poll());
    failed.loader.reset();
    EXPECT_FALSE(failed.stop.stop_requested()) << "finished before it was dropped";
  }
}

}  // namespace
}  // namespace qs
