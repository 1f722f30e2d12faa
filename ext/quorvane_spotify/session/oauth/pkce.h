// The proof key of a sign-in (S256) and its authorize URL.
//
//   PkcePair pair = make_pkce_pair();
//   authorize_url("https://accounts.example", "id", make_state(), pair.challenge,
//                 "http://127.0.0.1:5588/login", {"streaming"});
//
// Threading: pure functions over the thread-safe system random source.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qs::oauth {

struct PkcePair {
  std::string verifier;   // 43 characters of unpadded base64url
  std::string challenge;  // unpadded base64url of SHA-256(verifier)
};

std::string base64url_unpadded(std::string_view bytes);
std::string pkce_challenge(std::string_view verifier);
PkcePair make_pkce_pair();
// A fresh state value: 16 random bytes as unpadded base64url.
std::string make_state();

// "<accounts>/authorize?response_type=code&client_id=…&state=…&code_challenge=…
// &code_challenge_method=S256&redirect_uri=…&scope=…", every value form-encoded
// and the scopes joined by blanks.
std::string authorize_url(std::string_view accounts_base_url, std::string_view client_id,
                          std::string_view state, std::string_view challenge,
                          std::string_view redirect_uri, const std::vector<std::string>& scopes);

}  // namespace qs::oauth
