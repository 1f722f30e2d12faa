// Until playback is built, nothing opens and control words do nothing; the
// position and the snapshot are what the now-playing record holds.
#include "engine/engine_context.h"
#include "engine/playback_work.h"
#include "session/base/asio_coroutine_warnings.h"

namespace qs {

namespace {

// Opens nothing and ignores control. The position and the snapshot come straight from the
// now-playing record in context_.state.
class PlaybackWorkStandIn final : public PlaybackWork {
 public:
  explicit PlaybackWorkStandIn(EngineContext& context) : context_(context) {}

  asio::awaitable<std::shared_ptr<PcmFeed>> open_stream(std::string, std::uint32_t, SessionSlot&,
                                                        CommandScope&) override {
    co_return nullptr;
  }

  asio::awaitable<void> control(std::string, std::int64_t, SessionSlot&, CommandScope&) override {
    co_return;
  }

  // All four conditions must hold. The silence test is strict, so a session last pinged exactly
  // silence_limit_ms ago already counts as unusable.
  bool session_usable(const SessionSlot& slot) override {
    return slot.session && slot.player && !slot.session->is_invalid() &&
           slot.session->ms_since_last_ping() < context_.timings.silence_limit_ms;
  }

  void start_player(std::shared_ptr<ServiceSession> session, SessionSlot& slot) override {
    // Only the session is stored; slot.player keeps whatever it held.
    slot.session = std::move(session);
  }
  void retarget_sink(std::shared_ptr<PcmFeed>) override {}
  void release_sink_target() override {}

  std::uint32_t playback_position() override { return context_.state.now_playing().position_ms; }
  NowPlayingRecord now_playing_snapshot() override { return context_.state.now_playing(); }

 private:
  // Held by reference, so the context must outlive this object.
  EngineContext& context_;
};

}  // namespace

std::unique_ptr<PlaybackWork> make_playback_work(EngineContext& context) {
  return std::make_unique<PlaybackWorkStandIn>(context);
}

}  // namespace qs
