/*
 * Checks how a bearer token is accepted from an Authorization header, from a query value and as a
 * bare string. The tables run from the strictest form to the fallback: header alone, then header
 * with query, then the trimming and comparison itself.
 */
#include <gtest/gtest.h>

#include "base/http/token.h"

namespace sorvani::http {
namespace {

// Uses add for each value, so repeated headers stay separate and in order, which the first-header
// cases depend on.
Headers with_authorization(std::vector<std::string> values) {
  Headers h;
  for (auto& v : values) h.add("authorization", std::move(v));
  return h;
}

TEST(HttpBearerToken, HeaderForms) {
  const std::string token = "abcdefghijklmnopqrstuvwxyz0";
  struct Case {
    std::string what;
    std::vector<std::string> headers;
    bool passes;
  };
  // The token has 27 characters. Its first 26 plus "1" keep the length and change only the last
  // byte, so a comparison of lengths or prefixes would not be enough.
  const Case cases[] = {
      {"exact", {"Bearer " + token}, true},
      {"spaces and tabs around", {"Bearer   \t" + token + " \t "}, true},
      {"no header", {}, false},
      {"lower-case scheme", {"bearer " + token}, false},
      {"tab for the prefix's space", {"Bearer\t" + token}, false},
      {"one character more", {"Bearer " + token + "x"}, false},
      {"one byte changed", {"Bearer " + token.substr(0, 26) + "1"}, false},
      {"only the first header counts", {"Bearer wrong", "Bearer " + token}, false},
      {"first header right", {"Bearer " + token, "Bearer wrong"}, true},
      {"byte above 126", {"Bearer " + token + " \xC3\xA9"}, false},
      {"just the prefix", {"Bearer "}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bearer_matches(with_authorization(c.headers), token), c.passes);
  }
}

TEST(HttpBearerToken, QueryTokenIsTriedWhenTheHeaderIsUnusable) {
  const std::string token = "secret-token";
  struct Case {
    std::string what;
    std::vector<std::string> headers;
    std::optional<std::string_view> query;
    bool passes;
  };
  // The query counts only when the header is missing or malformed. A well-formed header with a
  // wrong token settles the matter, even beside a right query value.
  const Case cases[] = {
      {"query alone", {}, "secret-token", true},
      {"lower-case header, right query", {"bearer secret-token"}, "secret-token", true},
      {"non-ASCII header, right query", {"Bearer \x80"}, "secret-token", true},
      {"usable but wrong header wins", {"Bearer wrong"}, "secret-token", false},
      {"neither", {}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bearer_or_query_matches(with_authorization(c.headers), c.query, token), c.passes);
  }
}

TEST(HttpTokenMatch, TrimsUnicodeSpaceAndRefusesAnEmptyToken) {
  EXPECT_TRUE(token_matches("\xC2\xA0 tok\t\xE3\x80\x80", "tok"));  // NBSP, ideographic space
  EXPECT_FALSE(token_matches("t\xC2\xA0ok", "tok"));
  // An empty expected token matches nothing, not even an empty or blank input that trims down to
  // the same text.
  EXPECT_FALSE(token_matches("", ""));
  EXPECT_FALSE(token_matches("  ", ""));
  EXPECT_TRUE(token_matches("\xE2\x80\x83tok\xE2\x80\xA8", "tok"));  // em space, line separator
  EXPECT_FALSE(token_matches("\xC3\xA9tok", "tok"));  // a letter stays
}

}  // namespace
}  // namespace sorvani::http
