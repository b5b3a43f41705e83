#include "studio/home/token.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace sorvani::home {
namespace {

TEST(PairingToken, HasPrefixLengthAndAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    Result<std::string> token = make_pairing_token();
    ASSERT_TRUE(token.ok());
    ASSERT_EQ(token->size(), 27u);
    EXPECT_EQ(token->substr(0, 3), "sv_");
    for (char c : token->substr(3)) {
      EXPECT_NE(kTokenAlphabet.find(c), std::string_view::npos) << *token;
    }
    seen.insert(*token);
  }
  EXPECT_EQ(seen.size(), 200u) << "tokens repeat";
}

// Each of the 33 characters should come up about 1/33 of the time; a biased
// draw (plain modulo of a byte) puts the first 25 characters about 1.1 times
// as often as the last 8, which this bound catches with ample margin.
TEST(PairingToken, DrawsCharactersUniformly) {
  std::array<int, 33> counts{};
  const int tokens = 20000;
  for (int i = 0; i < tokens; ++i) {
    std::string token = make_pairing_token().value();
    for (char c : token.substr(3)) ++counts[kTokenAlphabet.find(c)];
  }
  const double expected = tokens * 24.0 / 33.0;  // about 14545
  for (std::size_t i = 0; i < counts.size(); ++i) {
    EXPECT_NEAR(counts[i], expected, expected * 0.05) << "character " << kTokenAlphabet[i];
  }
}

TEST(PairingToken, RefusesEmptyOrBlankTokens) {
  for (const char* bad : {"", " ", "\t\n ", "\r"}) {
    Status checked = check_pairing_token(bad);
    ASSERT_FALSE(checked.ok()) << '"' << bad << '"';
    EXPECT_EQ(checked.error().message,
              "the pairing token is empty or blank; give a token with visible characters");
  }
  for (const char* good : {"x", " secret ", "sv_abc"}) EXPECT_TRUE(check_pairing_token(good).ok());
}

TEST(StudioUrl, PutsPortAndTokenInTheFragment) {
  EXPECT_EQ(studio_url(7749, "sv_abc"), "http://127.0.0.1:7749/#t=sv_abc");
  EXPECT_EQ(studio_url(80, "sv_x"), "http://127.0.0.1:80/#t=sv_x");
  EXPECT_EQ(studio_url(65535, ""), "http://127.0.0.1:65535/#t=");
}

}  // namespace
}  // namespace sorvani::home
