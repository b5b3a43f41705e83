/*
 * Matches the current token against what the mix grammar wants next, then either steps past it,
 * copying out any value, or records a diagnostic and returns false. The simple expectations look
 * before they step, so after a failure the offending token is still current and the message can
 * name it. The larger forms chain them and stop at the first misfit; outputs filled before that
 * point stay changed.
 */
#include "lang/mix/cursor.h"

#include <limits>

#include "base/text/text.h"
#include "lang/lexer/forms.h"

namespace sorvani::mix {

using lexer::Token;
using lexer::TokenKind;

std::string describe_token(const Token& token) {
  if (token.kind == TokenKind::str) return lexer::quoted_text(token.text);
  if (token.kind == TokenKind::end) return "the end of the file";
  return "`" + token.text + "`";
}

std::string MixCursor::describe_found() const { return describe_token(current()); }

bool MixCursor::fail_here(std::string message, std::string remedy) {
  return fail_syntax(std::move(message), std::move(remedy), current().line);
}

bool MixCursor::eat_word(std::string_view word) {
  // A quoted "bar" has the same text as the word `bar`, so the kind must rule strings out. A
  // mismatch records nothing, which lets callers use this to test for optional words.
  if (current().kind == TokenKind::str || current().text != word) return false;
  next_token();
  return true;
}

bool MixCursor::expect_word(std::string_view word, std::string_view example) {
  if (eat_word(word)) return true;
  return fail_here("expected `" + std::string(word) + "`, found " + describe_found(),
                   "write " + std::string(example));
}

bool MixCursor::expect_ident(std::string_view what, std::string_view example, std::string& out) {
  if (current().is_name()) {
    out = next_token().text;
    return true;
  }
  return fail_here("expected " + std::string(what) + ", found " + describe_found(),
                   "write " + std::string(example));
}

bool MixCursor::expect_num(std::string_view what, std::string_view example, double& out) {
  // The value is optional on the token, so both tests must hold before it is dereferenced.
  if (current().kind == TokenKind::number && current().number) {
    out = *next_token().number;
    return true;
  }
  return fail_here("expected " + std::string(what) + ", found " + describe_found(),
                   "write " + std::string(example));
}

bool MixCursor::expect_quoted(std::string_view what, std::string_view example, std::string& out) {
  if (current().kind == TokenKind::str) {
    out = next_token().text;
    return true;
  }
  return fail_here("expected " + std::string(what) + " in quotes, found " + describe_found(),
                   "write " + std::string(example));
}

bool MixCursor::parse_marker_ref(std::string& deck, std::string& marker) {
  return expect_ident("a deck", "a.drop1", deck) && expect_word(".", "a.drop1") &&
         expect_ident("a marker", "a.drop1", marker);
}

bool MixCursor::parse_units(double count, double& bars) {
  const std::string& unit = current().text;
  if (unit == "bar" || unit == "bars") {
    next_token();
    bars = count;
    return true;
  }
  if (unit == "beat" || unit == "beats") {
    next_token();
    // Four beats make a bar: 6 beats become 1.5 bars.
    bars = count * 0.25;
    return true;
  }
  const std::string n = lexer::number_text(count);
  return fail_here(n + " what? found " + describe_found(),
                   "write " + n + " " + text::noun_for(count, "bar") + " or " + n + " " + text::noun_for(count, "beat"));
}

bool MixCursor::parse_level(double& level) {
  // Minus infinity is two tokens, so both are checked before either is consumed; otherwise
  // expect_num sees the token untouched.
  if (current().text == "-" && peek().text == "inf") {
    next_token();
    next_token();
    level = -std::numeric_limits<double>::infinity();
  } else if (!expect_num("a level", "-6 dB, -inf, or a filter position -1..1", level)) {
    return false;
  }
  eat_word("dB");
  return true;
}

bool MixCursor::parse_time(SetTime& time) {
  time = SetTime{};
  time.line = current().line;
  if (eat_word("bar")) {
    BarAnchor anchor;
    if (!expect_num("a bar number", "bar 33", anchor.bar)) return false;
    time.anchor = anchor;
  } else {
    MarkerAnchor anchor;
    if (!parse_marker_ref(anchor.deck, anchor.marker)) return false;
    time.anchor = std::move(anchor);
    // The dot is taken only when `end` or `start` follows it. `.start` is consumed too but leaves
    // `end` false, the same as no suffix.
    if (current().text == "." && (peek().text == "end" || peek().text == "start")) {
      next_token();
      time.end = next_token().text == "end";
    }
  }
  // An offset belongs to the time only on its own line, so that the next
  // line may begin with a sign or a negative number.
  if (current().line != time.line) return true;
  // A sign standing alone is applied after the unit is converted: `- 8 beats` gives 2 bars, then
  // -2.
  if (current().text == "+" || current().text == "-") {
    const bool negative = next_token().text == "-";
    double count = 0;
    if (!expect_num("a count", "- 16 bars", count) || !parse_units(count, time.offset)) return false;
    if (negative) time.offset = -time.offset;
  } else if (current().kind == TokenKind::number && current().number && *current().number < 0) {
    const double count = *next_token().number;
    if (!parse_units(count, time.offset)) return false;
  }
  return true;
}

}  // namespace sorvani::mix
