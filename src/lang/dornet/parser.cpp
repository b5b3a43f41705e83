/*
 * Turns dornet text into a program that holds its floor and its seek clauses. The text is split
 * into tokens first, and run then hands each known statement to the method for its keyword, which
 * consumes that keyword itself. A method that returns false has left a failure in the cursor, and
 * run returns it at once. The first failure therefore ends the parse, and the caller gets either a
 * finding or a whole program.
 */
#include "lang/dornet/program.h"
#include "lang/lexer/cursor.h"
#include "lang/lexer/forms.h"

namespace sorvani::dornet {

using namespace sorvani::lexer;
namespace {

const Keywords& dornet_keywords() {
  static const Keywords words = {
      "floor", "module", "probe", "commit", "seek", "not", "toward", "via",
      "until", "closure", "converge", "otherwise", "decline", "yield", "ladder", "rung",
      "at", "observe", "assert", "emit", "let", "as", "when",
  };
  return words;
}

// Only floor, module and seek are statements; every other token at the top
// level is passed over, so a floor or seek inside an ignored statement's
// braces still counts.
class DornetParser {
 public:
  explicit DornetParser(std::vector<Token> tokens) : c_(std::move(tokens), "end of input") {}

  DornetParse run() {
    while (!c_.at_end()) {
      bool ok = true;
      if (c_.at_text("seek"))
        ok = seek();
      else if (c_.at_text("floor"))
        ok = floor();
      else if (c_.at_text("module"))
        ok = module();
      else
        c_.next_token();
      // The failure is dereferenced without a test, so a statement method must not return false
      // unless the cursor has recorded one.
      if (!ok) return std::move(*c_.failure());
    }
    return std::move(program_);
  }

 private:
  bool floor() {
    // The keyword's line is kept, so the finding points at the statement even when the number is
    // missing or stands on a later line.
    const std::size_t line = c_.next_token().line;
    const Token& x = c_.next_token();
    if (x.kind != TokenKind::number)
      return c_.fail_syntax("floor needs a number", "write e.g. floor 0.02", line);
    // Written as a negation so that a NaN, which compares false with everything, is refused along
    // with zero and negatives.
    if (!(*x.number > 0))
      return c_.fail(diag_error("rule:floor-positivity", "the ambient floor must be strictly positive",
                                "declare the resolution your instruments deliver", line));
    // A later floor replaces an earlier one: after floor 0.02 and floor 0.05 the program holds
    // 0.05.
    program_.floor = *x.number;
    return true;
  }

  // Consumes a module with its whole body, so a floor or seek inside its braces does not reach the
  // program.
  bool module() {
    c_.next_token();
    c_.next_token();
    if (!c_.expect_text("{")) return false;
    // The depth starts at 1 for the brace just taken. For `a { b } }` it goes to 2, back to 1 and
    // then to 0, which ends the loop at the module's own brace.
    for (std::size_t depth = 1; depth > 0 && !c_.at_end();) {
      const std::string& text = c_.next_token().text;
      if (text == "{") ++depth;
      if (text == "}") --depth;
    }
    return true;
  }

  bool unterminated(std::string what, std::string remedy, std::size_t line) {
    return c_.fail_syntax("unterminated " + what, std::move(remedy), line);
  }

  // Reads the parts in a fixed order: target, not, toward, an optional via, until, an optional
  // otherwise decline, and yield. The clause joins the program only after the last part, so a
  // failed seek leaves nothing behind.
  bool seek() {
    SeekClause seek;
    seek.line = c_.next_token().line;
    seek.target = c_.next_token().text;
    if (!c_.at_text("not"))
      return c_.fail(diag_error("rule:mandatory-not",
                                "a seek without a `not` clause does not specify a region",
                                "state what the search excludes, e.g. not { thin, undistorted }",
                                c_.current().line));
    c_.next_token();
    if (!c_.expect_text("{")) return false;
    while (!c_.eat_text("}")) {
      // The end has to be tested on each round, because the closing brace can no longer come and
      // the loop would not stop.
      if (c_.at_end()) return unterminated("exclusion list", "close the list with `}`", seek.line);
      const std::string& item = c_.next_token().text;
      // Each token other than a comma is an entry of its own: `{ thin, undistorted }` gives two,
      // and so would the same words without the comma.
      if (item != ",") seek.excludes.push_back(item);
    }
    if (seek.excludes.empty())
      return c_.fail(diag_error("rule:mandatory-not", "the exclusion list is empty",
                                "name at least one region the target is not", seek.line));
    if (!c_.expect_text("toward") || !c_.expect_text("{")) return false;
    while (!c_.eat_text("}")) {
      if (c_.at_end()) return unterminated("toward clause", "close the clause with `}`", seek.line);
      // Joins the tokens with single spaces, whatever the spacing in the source.
      if (!seek.toward.empty()) seek.toward += ' ';
      seek.toward += c_.next_token().text;
    }
    if (c_.eat_text("via")) {
      if (!c_.expect_text("{")) return false;
      while (!c_.eat_text("}")) {
        if (c_.at_end()) return unterminated("via clause", "close the clause with `}`", seek.line);
        // Tokens between rungs, such as commas, are passed over. `{ rung a at 0.3, rung b }` gives
        // a with 0.3 and b with the initial 0.
        if (!c_.eat_text("rung")) {
          c_.next_token();
          continue;
        }
        SeekRung rung{c_.next_token().text, 0};
        if (c_.eat_text("at")) {
          const Token& at = c_.next_token();
          if (at.kind == TokenKind::number) rung.at = *at.number;
        }
        seek.via.push_back(std::move(rung));
      }
    }
    if (!c_.expect_text("until")) return false;
    seek.until = c_.next_token().text;
    if (c_.eat_text("otherwise")) {
      if (!c_.expect_text("decline")) return false;
      seek.otherwise_decline = true;
    }
    if (!c_.expect_text("yield")) return false;
    seek.yields = c_.next_token().text;
    program_.seeks.push_back(std::move(seek));
    return true;
  }

  TokenCursor c_;
  DornetProgram program_;
};

}  // namespace

DornetParse parse_dornet(std::string_view text) {
  Lexed lexed = lex(text, dornet_keywords());
  // A text the lexer refuses ends here with the lexer's message and line, before a statement is
  // read.
  if (lexed.error)
    return diag_error("rule:floor-positivity", lexed.error->message,
                      "state a strictly positive resolution", lexed.error->line);
  return DornetParser(std::move(lexed.tokens)).run();
}

}  // namespace sorvani::dornet
