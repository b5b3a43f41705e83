/*
 * Splits program text into tokens in one forward pass. Lexer::run calls step until the text ends;
 * step looks at one or two characters, skips blanks and comments, and hands everything else to
 * number, name, string or symbol. Those either push a token, which also moves the position and
 * column, or fail, which ends the run with an error and no tokens. scan_number does not depend on
 * the Lexer's state and serves both a magnitude and its resolution suffix.
 */
#include "lang/lexer/lexer.h"

#include <array>
#include <charconv>
#include <cstdlib>

#include "base/text/text.h"
#include "lang/lexer/forms.h"

namespace sorvani::lexer {
namespace {

// Two-character symbols first: the first symbol the next characters begin
// with wins.
constexpr std::array<std::string_view, 23> kSymbols = {
    ">>", ":=", "<=", ">=", "==", "!=", "||", "->", "{", "}", "(", ")",
    "[",  "]",  ",",  ":",  ".",  "<",  ">",  "#",  "-", "+", "=",
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool starts_name(char c) { return is_letter(c) || c == '_'; }
bool continues_name(char c) { return is_letter(c) || is_digit(c) || c == '_'; }

// Returns `at` itself when no digit stands there; scan_number relies on that to detect missing
// digits.
std::size_t digits_from(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && is_digit(text[end])) ++end;
  return end;
}

// The decimal value of a number text as scanned; a magnitude past the
// range of a double is infinite, one below it zero.
double number_value(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves `value` untouched when the result is out of range, so strtod supplies it.
    // The copy provides the terminating null that a string_view does not promise.
    const std::string copy(text);
    value = std::strtod(copy.c_str(), nullptr);
  }
  return value;
}

class Lexer {
 public:
  // Both arguments are held by reference, so they must outlive the run; tokens own copies of their
  // text.
  Lexer(std::string_view text, const Keywords& keywords) : text_(text), keywords_(keywords) {}

  Lexed run() {
    // Room at once for a token every three bytes, about what programs
    // hold: a list grown step by step moves every token again at each
    // step, and on a program of a megabyte that costs ten times the lexing.
    tokens_.reserve(text_.size() / 3 + 1);
    while (at_ < text_.size()) {
      if (!step()) return {{}, std::move(error_)};
    }
    push(TokenKind::end, "", at_);
    return {std::move(tokens_), std::nullopt};
  }

 private:
  // Past the end this answers '\0', so lookahead needs no bounds check of its own.
  char peek(std::size_t ahead = 0) const {
    return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
  }

  bool fail(std::string message) {
    error_ = LexError{std::move(message), line_};
    return false;
  }

  // The token takes line_ and column_ before they advance, so it records where it starts. The
  // returned reference holds only until the next push.
  Token& push(TokenKind kind, std::string text, std::size_t next, std::size_t columns) {
    tokens_.push_back(Token{kind, std::move(text), std::nullopt, std::nullopt, line_, column_});
    column_ += columns;
    at_ = next;
    return tokens_.back();
  }
  Token& push(TokenKind kind, std::string text, std::size_t next) {
    const std::size_t columns = next - at_;  // ASCII tokens: one column per byte
    return push(kind, std::move(text), next, columns);
  }

  bool step() {
    const char c = peek();
    if (c == '\n') {
      ++line_;
      column_ = 1;
      ++at_;
      return true;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++column_;
      ++at_;
      return true;
    }
    // Tested before numbers, so `--5` is a comment and not a minus followed by -5.
    if (c == '-' && peek(1) == '-') {
      // A comment runs to the line break, which the next step counts.
      const std::size_t end = text_.find('\n', at_);
      at_ = end == std::string_view::npos ? text_.size() : end;
      return true;
    }
    // A minus directly before a digit belongs to the number: `a-1` gives the name `a` and the
    // number -1, with no minus symbol between them. Other minuses, as in `->`, reach symbol().
    if (is_digit(c) || (c == '-' && is_digit(peek(1)))) return number();
    if (starts_name(c)) return name();
    if (c == '"') return string();
    return symbol();
  }

  bool number() {
    // step() has already seen a digit, or a minus and a digit, so the scan succeeds and can be
    // dereferenced untested.
    std::optional<ScannedNumber> scanned = scan_number(text_, at_);
    std::string text = std::move(scanned->text);
    const double value = scanned->value;
    std::size_t next = scanned->next;
    std::optional<double> resolution;
    if (next < text_.size() && text_[next] == '#') {
      // `6.0#0.5` becomes one token with number 6, resolution 0.5 and the text as written. A
      // suffix such as `#-1` scans as a number but is refused by the next test, as is `#0`.
      std::optional<ScannedNumber> suffix = scan_number(text_, next + 1);
      if (!suffix) return fail("'#' must be followed by a resolution");
      if (!(suffix->value > 0))
        return fail("floor suffix must be strictly positive, got " + suffix->text +
                    ": a claim of exact measurement is not writable");
      resolution = suffix->value;
      text += "#" + suffix->text;
      next = suffix->next;
    }
    Token& token = push(TokenKind::number, std::move(text), next);
    token.number = value;
    token.resolution = resolution;
    return true;
  }

  bool name() {
    std::size_t end = at_ + 1;
    while (end < text_.size() && continues_name(text_[end])) ++end;
    std::string text(text_.substr(at_, end - at_));
    // The kind must be settled before `text` is moved into the token.
    const TokenKind kind = keywords_.contains(text) ? TokenKind::keyword : TokenKind::ident;
    push(kind, std::move(text), end);
    return true;
  }

  bool string() {
    // There are no escapes inside strings: the next double quote closes, even after a backslash.
    const std::size_t close = text_.find('"', at_ + 1);
    if (close == std::string_view::npos) return fail("unterminated string");
    const std::string_view inside = text_.substr(at_ + 1, close - at_ - 1);
    std::string text = text::is_valid_utf8(inside) ? std::string(inside) : text::lossy_utf8(inside);
    // Columns count characters, not bytes, plus the two quotes.
    const std::size_t columns = text::code_point_count(inside) + 2;
    push(TokenKind::str, std::move(text), close + 1, columns);
    return true;
  }

  bool symbol() {
    const std::string_view rest = text_.substr(at_, 2);
    // Order in the table decides: `>=` matches before `>` is tried. Near the end `rest` may be a
    // single byte, which the two-character symbols cannot match.
    for (std::string_view symbol : kSymbols) {
      if (rest.starts_with(symbol)) {
        push(TokenKind::symbol, std::string(symbol), at_ + symbol.size());
        return true;
      }
    }
    std::size_t at = at_;
    return fail("unexpected character " + char_literal(text::next_code_point(text_, at)));
  }

  std::string_view text_;
  const Keywords& keywords_;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 1;
  std::vector<Token> tokens_;
  LexError error_;
};

}  // namespace

std::optional<ScannedNumber> scan_number(std::string_view text, std::size_t start) {
  std::size_t at = start;
  if (at < text.size() && text[at] == '-') ++at;
  std::size_t end = digits_from(text, at);
  if (end == at) return std::nullopt;
  // A dot counts only with a digit after it, so `1.x` scans as 1 and leaves the dot to become a
  // symbol.
  if (end + 1 < text.size() && text[end] == '.' && is_digit(text[end + 1]))
    end = digits_from(text, end + 1);
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    std::size_t exponent = end + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    const std::size_t exponent_end = digits_from(text, exponent);
    // Without digits the exponent is not taken: `2em` scans as 2 and leaves `em` for a name, while
    // `2e-3` is taken whole.
    if (exponent_end > exponent) end = exponent_end;
  }
  const std::string_view written = text.substr(start, end - start);
  return ScannedNumber{std::string(written), number_value(written), end};
}

Lexed lex(std::string_view text, const Keywords& keywords) { return Lexer(text, keywords).run(); }

}  // namespace sorvani::lexer
