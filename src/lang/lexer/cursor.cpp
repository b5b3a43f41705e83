/*
 * Walks a token list for the parsers and keeps the first failure. The expect functions consume a
 * token only on a match; otherwise they leave the position alone and go through fail_syntax to
 * fail, whose false a parser can return directly.
 */
#include "lang/lexer/cursor.h"

#include "lang/lexer/forms.h"

namespace sorvani::lexer {

// The list must hold at least one token. At the last one the index stays put, so repeated calls
// return that token again.
const Token& TokenCursor::next_token() {
  const Token& token = tokens_[index_];
  if (index_ + 1 < tokens_.size()) ++index_;
  return token;
}

bool TokenCursor::eat_text(std::string_view text) {
  if (!at_text(text)) return false;
  next_token();
  return true;
}

std::string TokenCursor::found() const {
  // An empty string literal also has empty text, hence the at_end test before end_text_ is used.
  const std::string& text = current().text;
  return quoted_text(text.empty() && at_end() ? std::string_view(end_text_) : std::string_view(text));
}

bool TokenCursor::fail(Diagnostic diagnostic) {
  if (!failure_) failure_ = std::move(diagnostic);
  return false;
}

bool TokenCursor::fail_syntax(std::string message, std::string remedy, std::size_t line) {
  return fail(diag_error("syntax", std::move(message), std::move(remedy), line));
}

bool TokenCursor::expect_text(std::string_view text) {
  if (eat_text(text)) return true;
  return fail_syntax("expected " + quoted_text(text) + ", found " + found(), "insert " + quoted_text(text),
                     current().line);
}

bool TokenCursor::expect_name(std::string_view what, std::string_view example, std::string& out) {
  if (current().is_name()) {
    out = next_token().text;
    return true;
  }
  return fail_syntax("expected " + std::string(what) + ", found " + found(),
                     "write " + std::string(example), current().line);
}

bool TokenCursor::expect_number(std::string_view what, std::string_view example, const Token*& out) {
  if (current().kind == TokenKind::number) {
    // Points into the cursor's own list, so it must not outlive it.
    out = &next_token();
    return true;
  }
  return fail_syntax("expected " + std::string(what) + ", found " + found(),
                     "write " + std::string(example), current().line);
}

}  // namespace sorvani::lexer
