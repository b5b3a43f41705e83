#pragma once
// The mix parser's reading layer over the shared token cursor: the
// expectations whose failures become its syntax diagnostics, and the value
// forms statements are built from (marker references, times, lengths and
// levels). Every failure records one "syntax" diagnostic on the line of the
// token that did not fit and answers false; the parser then stops.

#include <string>
#include <string_view>
#include <vector>

#include "lang/lexer/cursor.h"
#include "lang/lexer/lexer.h"
#include "lang/mix/program.h"

namespace sorvani::mix {

class MixCursor : public lexer::TokenCursor {
 public:
  explicit MixCursor(std::vector<lexer::Token> tokens) : TokenCursor(std::move(tokens)) {}

  // The current token when its text is `word` and it is not a string.
  bool eat_word(std::string_view word);
  bool expect_word(std::string_view word, std::string_view example);
  // An identifier or keyword: a deck may be called `over` or `bar`.
  bool expect_ident(std::string_view what, std::string_view example, std::string& out);
  // A number token's value; a resolution written after `#` is ignored.
  bool expect_num(std::string_view what, std::string_view example, double& out);
  bool expect_quoted(std::string_view what, std::string_view example, std::string& out);

  // `deck.marker`.
  bool parse_marker_ref(std::string& deck, std::string& marker);
  // The unit after a count: bars as written, beats divided by four.
  bool parse_units(double count, double& bars);
  // `-6 dB`, `-inf`, `0.4`: one optional "dB" follows.
  bool parse_level(double& level);
  // `bar 33`, `a.drop1`, `a.drop1.end + 4 bars`.
  bool parse_time(SetTime& time);

  // How a message names the current token after "found".
  std::string describe_found() const;

  bool fail_here(std::string message, std::string remedy);
};

// A token as messages name it: a string in double quotes, the end token as
// "the end of the file", anything else between backquotes.
std::string describe_token(const lexer::Token& token);

}  // namespace sorvani::mix
