// The errors of the two token exchanges as Errors. Client token:
//   NoChallenges          FailedPrecondition  "No challenges found"
//   UndecodablePrefix     FailedPrecondition  "Unable to decode hash cash challenge: <fault>"
//   UnsolvedChallenges    FailedPrecondition  "Unable to solve any of 3 hash cash challenges"
//   UnknownResponseType   Unimplemented       "Unknown client token response type: <name>"
//   NoResponseType        FailedPrecondition  "No client token response type"
// Login5:
//   FaultyRequest         FailedPrecondition  "Login request was denied: <name>"
//   CodeChallenge         Unimplemented       "Code challenge is not supported"
//   NoStoredCredentials   Unavailable         "Tried to acquire token without stored credentials"
//   RetriesFailed         FailedPrecondition  "Couldn't successfully authenticate after <n> times"
// Both: an answer that does not parse, FailedPrecondition with the parser's text.
#pragma once

#include <string>

#include "base/error.h"

namespace qs {

enum class TokenErrorCase {
  kNoChallenges,
  kUndecodablePrefix,
  kUnsolvedChallenges,
  kUnknownResponseType,
  kNoResponseType,
  kFaultyRequest,
  kCodeChallenge,
  kNoStoredCredentials,
  kRetriesFailed,
  kInvalidAnswer,
};

Error token_error(TokenErrorCase error_case, std::string detail = {});

}  // namespace qs
