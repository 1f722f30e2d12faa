/*
 * Implements PlayerService over PlayerHandle. create_player builds a PlayerAdapter over the
 * session's playback() object. Each ServicePlayer call then goes straight to the handle, with the
 * generation of load and seek passed on unchanged.
 */
#include "engine/production/player_adapter.h"

#include <utility>

#include "playback/player/player_handle.h"

namespace qs {

namespace {

class PlayerAdapter final : public ServicePlayer {
 public:
  // The handle is made in the initializer from create's result. Note that create takes the sink
  // factory before the volume, the reverse of this constructor's order.
  PlayerAdapter(PlayerConfig config, std::shared_ptr<PlaybackSession> session, std::unique_ptr<VolumeSource> volume,
                SinkFactory sink_factory)
      : handle_(PlayerHandle::create(std::move(config), std::move(session), std::move(sink_factory),
                                     std::move(volume))) {}

  void load(SpotifyUri track, bool start_playing, std::uint32_t position_ms, std::uint64_t generation) override {
    handle_.load(std::move(track), start_playing, position_ms, generation);
  }
  void play() override { handle_.play(); }
  void pause() override { handle_.pause(); }
  void stop() override { handle_.stop(); }
  void seek(std::uint32_t position_ms, std::uint64_t generation) override { handle_.seek(position_ms, generation); }
  PlayerEventChannel::Receiver event_channel() override { return handle_.event_channel(); }

 private:
  // Owned here; destroying the adapter destroys the handle with it.
  PlayerHandle handle_;
};

class PlayerServiceAdapter final : public PlayerService {
 public:
  std::unique_ptr<ServicePlayer> create_player(PlayerConfig config, std::shared_ptr<ServiceSession> session,
                                               std::unique_ptr<VolumeSource> volume,
                                               SinkFactory sink_factory) override {
    // The player is given the session's playback() object, not the session itself.
    return std::make_unique<PlayerAdapter>(std::move(config), session->playback(), std::move(volume),
                                           std::move(sink_factory));
  }
};

}  // namespace

std::shared_ptr<PlayerService> player_service_over_layers() { return std::make_shared<PlayerServiceAdapter>(); }

}  // namespace qs
