#pragma once
// A cursor over a token list: it moves forward one token at a time and
// never past the final end token, which stays current once reached. The
// expect operations record the first failure as a "syntax" diagnostic at
// the current token's line; parsers stop there.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lang/lexer/lexer.h"
#include "records/check_report.h"

namespace sorvani::lexer {

class TokenCursor {
 public:
  // `end_text` is how a message names the end token's (empty) text.
  explicit TokenCursor(std::vector<Token> tokens, std::string end_text = "")
      : tokens_(std::move(tokens)), end_text_(std::move(end_text)) {}

  const Token& current() const { return tokens_[index_]; }
  // The token after the current one; the end token once there is none.
  const Token& peek() const { return tokens_[index_ + 1 < tokens_.size() ? index_ + 1 : index_]; }
  bool at_end() const { return current().kind == TokenKind::end; }
  bool at_text(std::string_view text) const { return current().text == text; }
  // Consumes and returns the current token, whatever its kind.
  const Token& next_token();
  // Consumes the current token when its text is `text`.
  bool eat_text(std::string_view text);

  bool expect_text(std::string_view text);
  // An identifier or keyword: its text in `out`.
  bool expect_name(std::string_view what, std::string_view example, std::string& out);
  // A number token: the token in `out`.
  bool expect_number(std::string_view what, std::string_view example, const Token*& out);

  // Records a failure (the first one stands) and answers false.
  bool fail(Diagnostic diagnostic);
  bool fail_syntax(std::string message, std::string remedy, std::size_t line);
  std::optional<Diagnostic>& failure() { return failure_; }

  // The current token's text in double quotes, as a message shows it.
  std::string found() const;

 private:
  std::vector<Token> tokens_;
  std::string end_text_;
  std::size_t index_ = 0;
  std::optional<Diagnostic> failure_;
};

}  // namespace sorvani::lexer
