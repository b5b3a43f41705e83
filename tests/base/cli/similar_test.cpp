#include <gtest/gtest.h>

#include "base/cli/similar.h"

namespace sorvani::cli {
namespace {

TEST(Jaro, KnownValues) {
  struct Case {
    const char* a;
    const char* b;
    double expected;
  } cases[] = {
      {"", "", 1.0},
      {"a", "", 0.0},
      {"same", "same", 1.0},
      {"martha", "marhta", 0.944444444},
      {"dixon", "dicksonx", 0.766666667},
      {"bar", "baz", 0.777777778},
      {"abc", "xyz", 0.0},
      {"version", "verbose", 0.742857143},
      {"caf\xc3\xa9", "cafe", 0.833333333},  // compared by character, not byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_NEAR(jaro(c.a, c.b), c.expected, 1e-8);
    EXPECT_NEAR(jaro(c.b, c.a), c.expected, 1e-8);
  }
}

TEST(Similar, KeepsCandidatesAboveSevenTenthsLeastSimilarFirst) {
  std::vector<std::string> names = {"studio", "serve", "check", "help"};
  EXPECT_EQ(similar_names("stuido", names), std::vector<std::string>{"studio"});
  EXPECT_TRUE(similar_names("zzz", names).empty());
  EXPECT_EQ(best_similar("serv", names), "serve");
  EXPECT_EQ(best_similar("zzz", names), std::nullopt);
  // "hlep" is near "help" only.
  EXPECT_EQ(similar_names("hlep", names), std::vector<std::string>{"help"});
  std::vector<std::string> both = {"ab1", "ab2"};
  EXPECT_EQ(similar_names("ab", both), both);
  EXPECT_EQ(best_similar("ab", both), "ab2");  // among equals, the later
}

}  // namespace
}  // namespace sorvani::cli
