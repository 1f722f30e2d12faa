#include "engine/production/player_factory.h"

#include <memory>
#include <utility>

namespace qs {

PlayerFactory players_over_layers() {
  return [](PlayerConfig config, std::shared_ptr<ServiceSession> session, std::unique_ptr<VolumeSource> volume,
            SinkBuilder sink_builder) {
    // A handle is neither copied nor moved: it is made in place from `create`'s result.
    return std::unique_ptr<PlayerHandle>(new PlayerHandle(
        PlayerHandle::create(std::move(config), session->playback(), std::move(sink_builder), std::move(volume))));
  };
}

}  // namespace qs
