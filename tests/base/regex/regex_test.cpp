#include "base/regex/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvani::regex {
namespace {

std::vector<std::string> first_groups(const Pattern& pattern, std::string_view subject) {
  std::vector<std::string> found;
  for (const Match& m : pattern.find_all(subject)) found.emplace_back(m.group(subject, 1));
  return found;
}

TEST(Regex, MultiLineAnchorsAndLineFeedsOnly) {
  const Pattern headings = Pattern::fixed(R"((?m)^#{1,6}\s+(.+)$)");
  // "$" stops before a line feed only: a carriage return stays in the group.
  EXPECT_EQ(first_groups(headings, "# One\r\ntext\n## Two ##\n#none\n"),
            (std::vector<std::string>{"One\r", "Two ##"}));
  // White space after the hashes may run over a line feed.
  EXPECT_EQ(first_groups(headings, "#\nIntro\n"), std::vector<std::string>{"Intro"});
  // Without (?m), "$" is the end of the text, never before a final line feed.
  EXPECT_FALSE(Pattern::fixed("a$").find("a\n"));
  EXPECT_TRUE(Pattern::fixed("a$").find("ba"));
}

TEST(Regex, UnicodeClassesAndWordBoundaries) {
  // \s is Unicode white space, \b a Unicode word boundary.
  EXPECT_EQ(first_groups(Pattern::fixed(R"(x\s+(\w+)\b)"), "x\u00A0\u3000caf\u00E9 x\tzz"),
            (std::vector<std::string>{"caf\u00E9", "zz"}));
}

TEST(Regex, LeftmostFirstWithoutOverlap) {
  const Pattern p = Pattern::fixed(R"(\\(section|subsection)\*?\{([^}]*)\})");
  const std::string text = "\\section{A}\\subsection*{B}\\section{C";
  std::vector<Match> all = p.find_all(text);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].group(text, 1), "section");
  EXPECT_EQ(all[1].group(text, 2), "B");
  EXPECT_EQ(all[1].whole.start, 11u);
  EXPECT_EQ(all[1].whole.end, 26u);
  // Alternation takes the first alternative that matches, not the longest.
  const std::string ab = "ab";
  EXPECT_EQ(Pattern::fixed("a|ab").find(ab)->group(ab, 0), "a");
}

TEST(Regex, EmptyMatchesMoveOnByOneCharacter) {
  const std::string text = "\u00E9a";
  std::vector<Match> all = Pattern::fixed("x*").find_all(text);
  ASSERT_EQ(all.size(), 3u);  // before é, before a, at the end
  EXPECT_EQ(all[1].whole.start, 2u);
  EXPECT_EQ(all[2].whole.start, 3u);
}

TEST(Regex, ReplaceWithGroupsAndUnsetGroupsEmpty) {
  const Pattern comment = Pattern::fixed(R"((?m)(^|[^\\])%.*$)");
  EXPECT_EQ(comment.replace_all("% whole\nx % note\n100\\% sure\n", "$1"), "\nx \n100\\% sure\n");
  EXPECT_EQ(Pattern::fixed(R"(\\[a-zA-Z@]+\*?)").replace_all("\\emph*{x} \\@y", " "), " {x}  ");
  EXPECT_EQ(Pattern::fixed("b").replace_all("abcb", "$$"), "a$c$");
  // Output longer than the first guess of its size.
  EXPECT_EQ(Pattern::fixed("a").replace_all(std::string(100, 'a'), "bbb"), std::string(300, 'b'));
}

TEST(Regex, SubjectsThatAreNotUtf8AreSearchedInLossyForm) {
  const std::string text = "a\xFF" "b";
  const Pattern p = Pattern::fixed("b");
  std::optional<Match> m = p.find(text);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->whole.start, 4u);  // after a and the three bytes of U+FFFD
  EXPECT_EQ(p.replace_all(text, "c"), "a\uFFFD" "c");
}

TEST(Regex, BadPatternsAreErrors) {
  Result<Pattern> bad = Pattern::compile("(unclosed");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("at offset 9"), std::string::npos) << bad.error().message;
}

TEST(Regex, RunawaySearchesStopAtTheWorkLimit) {
  // Nested quantifiers over a long run that cannot match would otherwise
  // take longer than the universe has.
  const Pattern p = Pattern::fixed("^(a|aa)+$");
  const std::string text = std::string(200, 'a') + "b";
  EXPECT_FALSE(p.find(text));
  EXPECT_TRUE(p.find_all(text).empty());
  EXPECT_EQ(p.replace_all(text, "x"), text);
}

}  // namespace
}  // namespace sorvani::regex
