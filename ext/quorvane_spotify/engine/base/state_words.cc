/*
 * Maps a login state's kind to the short word the C interface reports; the failure reason never
 * goes into the word.
 */
#include "engine/base/state_words.h"

namespace qs {

std::string_view login_state_word(const LoginState& state) {
  switch (state.kind) {
    case LoginState::Kind::kLoggedOut:
      return "loggedout";
    case LoginState::Kind::kLoggingIn:
      return "loggingin";
    case LoginState::Kind::kOk:
      return "ok";
    case LoginState::Kind::kNoPremium:
      return "nopremium";
    case LoginState::Kind::kFailed:
      return "failed";
  }
  // Reached only for a value outside the enumerators, which then reads as failed.
  return "failed";
}

}  // namespace qs
