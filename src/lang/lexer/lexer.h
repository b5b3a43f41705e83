#pragma once
// The one lexer of the studio's program languages (keltra, dornet and the
// mix language): text in, a flat list of tokens out, each parser walking it
// with its own cursor. A magnitude may carry the resolution it is claimed
// to (`6.0#0.5`); the lexer reads that suffix as part of the number and
// refuses a resolution that is not strictly positive.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace sorvani::lexer {

// Parsers test "identifier or keyword" as kind <= keyword: the order matters.
enum class TokenKind : std::uint8_t { ident = 0, keyword = 1, number = 2, str = 3, symbol = 4, end = 5 };

struct Token {
  TokenKind kind = TokenKind::end;
  // As written; a string's characters between its quotes; a number's text,
  // then "#" and the resolution's text when one was written; empty at the end.
  std::string text;
  std::optional<double> number;
  std::optional<double> resolution;  // always > 0
  std::size_t line = 1;
  std::size_t column = 1;  // in characters, from 1

  bool is_name() const { return kind <= TokenKind::keyword; }
};

struct LexError {
  std::string message;
  std::size_t line = 1;  // where the lexer stopped; an error has no column
};

using Keywords = std::unordered_set<std::string_view>;

struct Lexed {
  std::vector<Token> tokens;  // ends in exactly one end token
  std::optional<LexError> error;  // set: no tokens
};

Lexed lex(std::string_view text, const Keywords& keywords);

struct ScannedNumber {
  std::string text;
  double value = 0;
  std::size_t next = 0;  // index just past the number
};

// A number at `start`: an optional "-", digits, an optional fraction (a
// "." and digits) and an optional exponent; nothing when no digit comes.
std::optional<ScannedNumber> scan_number(std::string_view text, std::size_t start);

}  // namespace sorvani::lexer
