/*
 * Builds the pieces of a PKCE sign-in: random verifier and state texts from OpenSSL's RAND_bytes,
 * and the S256 challenge as unpadded base64url of the verifier's SHA-256. It also assembles the
 * authorize URL carrying them. make_pkce_pair derives its challenge from the verifier it has just
 * drawn, so the two always belong together.
 */
#include "session/oauth/pkce.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <span>

#include "base/base64.h"
#include "base/fatal.h"
#include "base/url_encoding.h"

namespace qs::oauth {
namespace {

// N random bytes as unpadded base64url, ceil(4N/3) characters: 43 for 32 bytes, 22 for 16.
template <std::size_t N>
std::string random_text() {
  std::array<unsigned char, N> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // A failed draw ends the program instead of returning a weaker value.
    fatal("the system random source failed");
  }
  return base64url_unpadded(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

// Rewrites standard base64: drops the trailing '=' padding, then maps '+' to '-' and '/' to '_'.
// For example, bytes FB FF encode to "+/8=", which becomes "-_8".
std::string base64url_unpadded(std::string_view bytes) {
  std::string text = base64_encode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

std::string pkce_challenge(std::string_view verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  // Hashes the verifier's characters as they are, not the bytes they encode.
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return base64url_unpadded(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

PkcePair make_pkce_pair() {
  std::string verifier = random_text<32>();
  std::string challenge = pkce_challenge(verifier);
  return {std::move(verifier), std::move(challenge)};
}

std::string make_state() { return random_text<16>(); }

std::string authorize_url(std::string_view accounts_base_url, std::string_view client_id,
                          std::string_view state, std::string_view challenge,
                          std::string_view redirect_uri, const std::vector<std::string>& scopes) {
  // Joins the scopes with single blanks and none before the first; form_encode later turns each
  // blank into '+'. An empty list gives an empty scope value.
  std::string scope;
  for (const std::string& s : scopes) {
    if (!scope.empty()) scope += ' ';
    scope += s;
  }
  std::string url(accounts_base_url);
  // The field order is fixed, and the base URL is used unchanged, so a trailing slash on it would
  // give "//authorize".
  url += "/authorize?response_type=code&client_id=" + form_encode(client_id);
  url += "&state=" + form_encode(state);
  url += "&code_challenge=" + form_encode(challenge);
  url += "&code_challenge_method=S256";
  url += "&redirect_uri=" + form_encode(redirect_uri);
  url += "&scope=" + form_encode(scope);
  return url;
}

}  // namespace qs::oauth
