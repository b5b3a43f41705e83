/*
 * Checks how text is cut into lowercased, stemmed words, which words count as stop words, and how
 * a prefix is cut by code point. The splitter's expected words are already stemmed, so a change to
 * the stemming rules shows in the split table as well as in the stem test. The stop-word list has
 * to follow those rules too: the splitter turns "does" into "doe", and "doe" is what a lookup then
 * sees.
 */
#include "text/words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ruvo::text {
namespace {

using Words = std::vector<std::string>;

// In a run of capitals the last one starts a new word when a lowercase letter follows:
// "HTMLParser" gives "html" and "parser", and by the same rule "URLs" gives "ur" and "ls". Digits
// stay with the letters before them.
TEST(RuvoWords, SplitAtCamelCaseAndEverythingButAsciiLettersAndDigits) {
  struct Case {
    std::string text;
    Words words;
  } cases[] = {
      {"", {}},
      {"-- ... !!", {}},
      {"\u00E9\u00E8 \u4E2D\u6587", {}},
      {"parseXMLResponse2Json", {"parse", "xml", "response2", "json"}},
      {"HTMLParser", {"html", "parser"}},
      {"IOError", {"io", "error"}},
      {"utf8Decoder", {"utf8", "decoder"}},
      {"fooBar", {"foo", "bar"}},
      {"src/engine.rs", {"src", "engine", "rs"}},
      {"Response2 x2", {"response2", "x2"}},
      {"caf\u00E9", {"caf"}},
      {"na\u00EFve", {"na", "ve"}},
      {"XML", {"xml"}},
      {"URLs", {"ur", "ls"}},
      {"ABCDef", {"abc", "def"}},
      {"x_y-z", {"x", "y", "z"}},
      {"classes glasses bus sses", {"class", "glass", "bus", "sse"}},
      {"queries studies series ties does buses works news", {"query", "study", "sery", "tie", "doe", "buse", "work", "new"}},
      {"process status analysis this yes", {"process", "status", "analysis", "this", "yes"}},
      // A capital after a non-ASCII letter is no boundary, but the letter
      // itself separates.
      {"\u00E9Abc", {"abc"}},
      {"a\xFF" "B", {"a", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(lowercase_split_camel(c.text), c.words) << c.text;
}

TEST(RuvoWords, StemNeedsEnoughBytes) {
  EXPECT_EQ(stem_word(""), "");
  EXPECT_EQ(stem_word("ies"), "ies");
  EXPECT_EQ(stem_word("ties"), "tie");    // four bytes: only the final s goes
  EXPECT_EQ(stem_word("sses"), "sse");
  EXPECT_EQ(stem_word("class"), "class");
  EXPECT_EQ(stem_word("focus"), "focus");
  EXPECT_EQ(stem_word("abcs"), "abc");
}

TEST(RuvoWords, StopWordsHoldTheListAndTheStemsOfItsWords) {
  for (const char* word : {"the", "study", "method", "doe", "approache", "usize", "i64", "where", "move"}) {
    EXPECT_TRUE(is_stop_word(word)) << word;
  }
  // The lookup takes the word exactly as given: a capital or a trailing space is enough to miss.
  for (const char* word : {"Where", "x", "q1", "", "does ", "engine"}) {
    EXPECT_FALSE(is_stop_word(word)) << word;
  }
}

TEST(RuvoWords, FirstCharactersAreWholeCodePoints) {
  EXPECT_EQ(first_chars("abc", 10), "abc");
  EXPECT_EQ(first_chars("abc", 0), "");
  // Three characters here are six bytes (1 + 2 + 3), so a count of bytes would cut inside the
  // third.
  EXPECT_EQ(first_chars("a\u00E9\u4E2Dz", 3), "a\u00E9\u4E2D");
  EXPECT_EQ(first_chars("\U0001D11Ex", 1), "\U0001D11E");
}

}  // namespace
}  // namespace ruvo::text
