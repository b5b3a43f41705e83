// Control characters in names become visible escapes; everything else,
// other UTF-8 included, is kept as it is.

#include <gtest/gtest.h>

#include "text/controls.h"

namespace {

TEST(EscapeControls, ControlCharactersAreShownAndTheRestKept) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"notes/mixer.md", "notes/mixer.md"},
      {"", ""},
      {"\x1b[2Jgone.md", "\\x1b[2Jgone.md"},
      {"two\nlines\r\t", "two\\x0alines\\x0d\\x09"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b" "31m", "csi\\x9b31m"},
      {"nel\xc2\x85", "nel\\x85"},
      // Neighbours of the control ranges stay.
      {" ~\xc2\xa0\xc3\xa9\xe2\x80\x8b", " ~\xc2\xa0\xc3\xa9\xe2\x80\x8b"},
      // A lone lead byte at the end is left for the caller's own checks.
      {"end\xc2", "end\xc2"},
      // A backslash stays a backslash.
      {"a\\x1b", "a\\x1b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ruvo::text::escape_controls(c.in), c.out);
  }
}

}  // namespace
