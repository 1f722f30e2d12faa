#include "session/tokens/token_error.h"

#include <fmt/format.h>

namespace qs {
namespace {

struct TokenErrorRow {
  TokenErrorCase error_case;
  std::string_view variant;
  ErrorKind kind;
  std::string_view text;  // "{}" takes the detail
};

constexpr TokenErrorRow kTokenErrors[] = {
    // A challenges answer that lists no challenge.
    {TokenErrorCase::kNoChallenges, "NoChallenges", ErrorKind::kFailedPrecondition, "No challenges found"},
    // A hash-cash prefix that is not hexadecimal.
    {TokenErrorCase::kUndecodablePrefix, "UndecodablePrefix", ErrorKind::kFailedPrecondition,
     "Unable to decode hash cash challenge: {}"},
    // Three puzzles unsolved, unanswered or answered by yet another challenge.
    {TokenErrorCase::kUnsolvedChallenges, "UnsolvedChallenges", ErrorKind::kFailedPrecondition,
     "Unable to solve any of 3 hash cash challenges"},
    // Response type 0.
    {TokenErrorCase::kUnknownResponseType, "UnknownResponseType", ErrorKind::kUnimplemented,
     "Unknown client token response type: {}"},
    // A response type the schema does not know.
    {TokenErrorCase::kNoResponseType, "NoResponseType", ErrorKind::kFailedPrecondition,
     "No client token response type"},
    // A login5 error other than a time-out or too many attempts.
    {TokenErrorCase::kFaultyRequest, "FaultyRequest", ErrorKind::kFailedPrecondition,
     "Login request was denied: {}"},
    // A login5 code challenge.
    {TokenErrorCase::kCodeChallenge, "CodeChallenge", ErrorKind::kUnimplemented, "Code challenge is not supported"},
    // No reusable credentials in the session.
    {TokenErrorCase::kNoStoredCredentials, "NoStoredCredentials", ErrorKind::kUnavailable,
     "Tried to acquire token without stored credentials"},
    // Three login5 answers without a token.
    {TokenErrorCase::kRetriesFailed, "RetriesFailed", ErrorKind::kFailedPrecondition,
     "Couldn't successfully authenticate after {} times"},
    // An answer that is not the message it should be.
    {TokenErrorCase::kInvalidAnswer, "InvalidAnswer", ErrorKind::kFailedPrecondition, "{}"},
};

}  // namespace

Error token_error(TokenErrorCase error_case, std::string detail) {
  for (const auto& row : kTokenErrors) {
    if (row.error_case != error_case) continue;
    std::string text = fmt::format(fmt::runtime(row.text), detail);
    std::optional<std::string> payload;
    if (!detail.empty()) payload = std::move(detail);
    return Error(row.kind, std::make_unique<ComponentError>(row.variant, std::move(text), std::move(payload)));
  }
  return Error(ErrorKind::kInternal, "unknown token error");
}

}  // namespace qs
