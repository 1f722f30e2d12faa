/*
 * Checks the PKCE helpers against fixed known vectors, and that every verifier and state drawn is
 * well-formed and distinct. It also checks the exact authorize URL, its field order and its
 * encoding, and that decoding its query gives back the values.
 */
#include "session/oauth/pkce.h"

#include <gtest/gtest.h>

#include <set>

#include "base/url_encoding.h"

namespace qs::oauth {
namespace {

TEST(Pkce, ChallengeOfTheStandardsExample) {
  // RFC 7636 appendix B: the verifier's octets, the verifier, its challenge.
  const unsigned char octets[] = {116, 24,  223, 180, 151, 153, 224, 37, 79, 250, 96,  125, 216, 173, 187, 186,
                                  22,  212, 37,  77,  105, 214, 191, 240, 91, 88, 5, 88, 83,  132, 141, 121};
  EXPECT_EQ(base64url_unpadded(std::string_view(reinterpret_cast<const char*>(octets), sizeof octets)),
            "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // RFC 4648 section 10, in the URL-safe alphabet without padding.
  EXPECT_EQ(base64url_unpadded("fo"), "Zm8");
  // The standard encoding of FB FF is "+/8=", so this one case checks both character substitutions
  // and the dropped padding.
  EXPECT_EQ(base64url_unpadded("\xfb\xff"), "-_8");
}

TEST(Pkce, EveryPairAndStateIsFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const PkcePair pair = make_pkce_pair();
    // 32 random bytes give 43 characters with no padding.
    EXPECT_EQ(pair.verifier.size(), 43u);
    EXPECT_EQ(pair.verifier.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(pair.challenge, pkce_challenge(pair.verifier));
    const std::string state = make_state();
    // 16 random bytes give 22 characters.
    EXPECT_EQ(state.size(), 22u);
    // Verifiers and states share one set, so a state equal to any earlier verifier fails too.
    EXPECT_TRUE(seen.insert(pair.verifier).second);
    EXPECT_TRUE(seen.insert(state).second);
  }
}

TEST(Pkce, AuthorizeUrlFieldsInOrder) {
  const std::string url = authorize_url("https://accounts.test", "id&1", "st", "ch",
                                        "http://127.0.0.1:5588/login", {"streaming", "user-library-read"});
  EXPECT_EQ(url,
            "https://accounts.test/authorize?response_type=code&client_id=id%261&state=st&code_challenge=ch"
            "&code_challenge_method=S256&redirect_uri=http%3A%2F%2F127.0.0.1%3A5588%2Flogin"
            "&scope=streaming+user-library-read");
  // Decoding the query gives the seven fields in order: index 1 is client_id and 6 is scope. This
  // shows the '&' in the id and the blank in the scope survive the round trip.
  const FormPairs fields = form_decode(url.substr(url.find('?') + 1));
  ASSERT_EQ(fields.size(), 7u);
  EXPECT_EQ(fields[1].second, "id&1");
  EXPECT_EQ(fields[6].second, "streaming user-library-read");
}

}  // namespace
}  // namespace qs::oauth
