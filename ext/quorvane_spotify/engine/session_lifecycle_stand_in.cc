// Until the session's life is built, nothing is ever stored: every check
// answers that nobody is logged in and every connection fails before it starts.
#include "engine/engine_context.h"
#include "engine/session_lifecycle.h"
#include "session/base/asio_coroutine_warnings.h"

namespace qs {

namespace {

class SessionLifecycleStandIn final : public SessionLifecycle {
 public:
  explicit SessionLifecycleStandIn(EngineContext& context) : context_(context) {}

  asio::awaitable<SessionCheck> ensure_session(ResumeMode, SessionSlot&) override {
    co_return SessionCheck::failed("not logged in to Spotify");
  }

  asio::awaitable<ConnectOutcome> connect_session(ResumeMode, SessionSlot&, bool browser_allowed) override {
    if (browser_allowed) co_return ConnectOutcome::failure("OAuth client: not available");
    context_.state.set_login_state(LoginState{});
    co_return ConnectOutcome::failure("notloggedin");
  }

  void drop_session(SessionSlot& slot) override {
    context_.work.playback->release_sink_target();
    if (slot.player) slot.player->stop();
    slot.player.reset();
    if (slot.session && !slot.session->is_invalid()) slot.session->shutdown();
    slot.session.reset();
  }

  void clear_stored_credentials() override {}
  bool has_stored_credentials() const override { return false; }

 private:
  EngineContext& context_;
};

}  // namespace

std::unique_ptr<SessionLifecycle> make_session_lifecycle(EngineContext& context) {
  return std::make_unique<SessionLifecycleStandIn>(context);
}

}  // namespace qs
