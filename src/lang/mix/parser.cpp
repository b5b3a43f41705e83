// The mix language's grammar, one pass over the tokens with at most two of
// look-ahead; the first place that does not fit ends the parse.

#include <utility>

#include "lang/lexer/forms.h"
#include "lang/mix/cursor.h"
#include "lang/mix/program.h"

namespace sorvani::mix {
namespace {

using lexer::Token;
using lexer::TokenKind;

// The words handed to the lexer as keywords, built on the first call and kept for later ones.
// Control names and the pad's `x` and `y` are not among them: the parser reads those as names or
// compares their text.
const lexer::Keywords& mix_keywords() {
  static const lexer::Keywords keywords = {
      "set",     "tempo", "deck",   "at",   "bar",  "bars", "beat", "beats",
      "start",   "stop",  "sync",   "hold", "for",  "release", "keltra", "pad",
      "off",     "to",    "over",   "swap", "with", "inf",  "dB"};
  return keywords;
}

constexpr std::string_view kStatementExample = "a: start at a.intro";

// Recursive descent over one cursor. Each rule returns true with the cursor just past its text, or
// false once the cursor holds a diagnostic, and callers pass false straight up. An object serves
// one parse, since parse moves the diagnostic out and consumes the tokens.
class SetParser {
 public:
  explicit SetParser(std::vector<Token> tokens) : c_(std::move(tokens)) {}

  SetParse parse() {
    SetProgram program;
    while (!c_.at_end()) {
      // The failure is dereferenced unchecked, so a rule may return false only after a fail or
      // expect call has recorded one. The program built so far is then dropped.
      if (!top_statement(program)) return std::move(*c_.failure());
    }
    return program;
  }

 private:
  bool top_statement(SetProgram& program) {
    const Token& token = c_.current();
    // A string token may hold the text `at` or `deck`, so strings are kept from passing as
    // statement words.
    const bool word = token.kind != TokenKind::str;
    if (word && token.text == "at") return at_block(program);
    if (word && token.text == "set") {
      const std::size_t line = token.line;
      c_.next_token();
      std::string name;
      if (!c_.expect_quoted("the set's name", "set \"friday\"", name)) return false;
      program.name = std::move(name);
      if (program.set_line == 0) program.set_line = line;
      return true;
    }
    if (word && token.text == "deck") {
      c_.next_token();
      DeckDecl deck;
      // `token` was bound before the cursor moved on, so this is the line of the word `deck`, even
      // if the name or file stands on a lower line.
      deck.line = token.line;
      constexpr std::string_view example = "deck a = \"Track.wav\"";
      if (!c_.expect_ident("the deck's name", example, deck.name) || !c_.expect_word("=", example) ||
          !c_.expect_quoted("the track", example, deck.file))
        return false;
      program.decks.push_back(std::move(deck));
      return true;
    }
    if (word && token.text == "tempo") {
      c_.next_token();
      TempoLine tempo;
      tempo.line = token.line;
      if (!c_.expect_num("a tempo in BPM", "tempo 174", tempo.bpm)) return false;
      program.tempo = tempo;
      return true;
    }
    return c_.fail_here(
        "a set is made of `set`, `tempo`, `deck` and `at` lines; found " + c_.describe_found(),
        "write e.g. deck a = \"Track.wav\", or at bar 1 { a: start at a.intro }");
  }

  // Reads `at TIME { statements }`. The block joins the program only once its closing brace is
  // read, and `{ }` with nothing inside gives a block without statements.
  bool at_block(SetProgram& program) {
    AtBlock block;
    block.line = c_.next_token().line;
    if (!c_.parse_time(block.time) ||
        !c_.expect_word("{", "at bar 1 { a: start at a.intro }"))
      return false;
    while (!c_.eat_word("}")) {
      // Without this test the end token would reach deck_statement and be reported as a missing
      // deck on the last line; here the diagnostic points at the `at` that opened the block.
      if (c_.at_end()) {
        return c_.fail_syntax("this block is never closed", "end it with `}`", block.line);
      }
      DeckStatement statement;
      if (!deck_statement(statement)) return false;
      block.statements.push_back(std::move(statement));
    }
    program.blocks.push_back(std::move(block));
    return true;
  }

  // The comma of a sync or swap clause counts only on the statement's line.
  bool comma_on(std::size_t line) const {
    return c_.current().text == "," && c_.current().line == line;
  }

  // Reads one of two forms, told apart by the token after the deck's name: a dot leads to a
  // control change (`a.low: -inf`), a colon to an action word (`a: stop`).
  bool deck_statement(DeckStatement& statement) {
    statement.line = c_.current().line;
    if (!c_.expect_ident("a deck", kStatementExample, statement.deck)) return false;
    if (c_.eat_word(".")) return control(statement);
    std::string word;
    if (!c_.expect_word(":", kStatementExample) ||
        !c_.expect_ident("what the deck does", "start, stop, hold, release, keltra or pad", word))
      return false;
    if (word == "start") return start(statement);
    if (word == "stop") {
      statement.action = StopAction{};
      return true;
    }
    if (word == "release") {
      statement.action = ReleaseAction{};
      return true;
    }
    if (word == "hold") return hold(statement);
    if (word == "keltra") return keltra(statement);
    if (word == "pad") return pad(statement);
    // The action word is already consumed, so fail_here would report the token after it; the saved
    // word and the statement's line are used instead.
    return c_.fail_syntax("a deck cannot `" + word + "`",
                          "a deck can start, stop, hold, release, keltra or pad; its controls are "
                          "written a.gain, a.low, a.mid, a.high, a.filter",
                          statement.line);
  }

  // Reads a level, then an optional ramp, then an optional swap, in that order. `a.low: -inf to 0
  // dB over 8 beats, swap with b.low at a.break1` gives value -inf, a ramp to 0 over 2 bars, and a
  // swap with its own time.
  bool control(DeckStatement& statement) {
    ControlAction action;
    constexpr std::string_view example = "a.low: -inf";
    if (!c_.expect_ident("a control", example, action.control) || !c_.expect_word(":", example) ||
        !c_.parse_level(action.value))
      return false;
    if (c_.eat_word("to")) {
      Ramp ramp;
      double count = 0;
      if (!c_.parse_level(ramp.to) || !c_.expect_word("over", "-inf to 0 dB over 16 bars") ||
          !c_.expect_num("a length", "over 16 bars", count) || !c_.parse_units(count, ramp.over))
        return false;
      action.ramp = ramp;
    }
    // A comma on a later line is left unread, and then fails as the start of the next statement.
    if (comma_on(statement.line)) {
      c_.next_token();
      constexpr std::string_view swap_example = "swap with a.low at a.break1";
      Swap swap;
      if (!c_.expect_word("swap", swap_example) || !c_.expect_word("with", swap_example) ||
          !c_.expect_ident("a deck", swap_example, swap.deck) ||
          !c_.expect_word(".", swap_example) ||
          !c_.expect_ident("a control", swap_example, swap.control) ||
          !c_.expect_word("at", swap_example) || !c_.parse_time(swap.at))
        return false;
      action.swap = std::move(swap);
    }
    statement.action = std::move(action);
    return true;
  }

  bool start(DeckStatement& statement) {
    StartAction action;
    if (!c_.expect_word("at", kStatementExample) ||
        !c_.parse_marker_ref(action.at_deck, action.at_marker))
      return false;
    if (comma_on(statement.line)) {
      c_.next_token();
      if (!c_.expect_word("sync", "a: start at a.intro, sync")) return false;
      action.sync.kind = SyncKind::set_tempo;
      // A name on the same line that does not begin the next statement
      // (`b.low:` or `b:`) is the deck to sync to.
      const Token& next = c_.current();
      // Two tokens decide this. In `a: start at a.intro, sync b` the b is the deck to follow; in
      // `a: start at a.intro, sync b: stop` the colon after b makes it the next statement, and the
      // sync stays on the set's tempo.
      if (next.line == statement.line && next.is_name() && c_.peek().text != "." &&
          c_.peek().text != ":") {
        action.sync.kind = SyncKind::deck;
        action.sync.deck = c_.next_token().text;
      }
    }
    statement.action = std::move(action);
    return true;
  }

  bool hold(DeckStatement& statement) {
    HoldAction action;
    double count = 0;
    if (!c_.parse_marker_ref(action.at_deck, action.at_marker) ||
        !c_.expect_word("for", "a: hold a.drop2 for 4 bars") ||
        !c_.expect_num("a length", "for 4 bars", count) || !c_.parse_units(count, action.bars))
      return false;
    statement.action = std::move(action);
    return true;
  }

  bool keltra(DeckStatement& statement) {
    KeltraAction action;
    // eat_word refuses strings, so bare `off` leaves the file absent while a quoted "off" is read
    // as a file name.
    if (!c_.eat_word("off")) {
      std::string file;
      if (!c_.expect_quoted("a .klx file", "a: keltra \"pads/stab.klx\"", file)) return false;
      action.file = std::move(file);
    }
    statement.action = std::move(action);
    return true;
  }

  // Reads `off`, or a program with both positions and an optional length. The 0..1 range is only
  // named in the messages; values outside it pass through here.
  bool pad(DeckStatement& statement) {
    PadAction action;
    if (c_.eat_word("off")) {
      statement.action = action;
      return true;
    }
    // A program's name may hold a "-" or a space ("Low-pass", "Ring mod"):
    // written in double quotes, it is one text.
    std::string program;
    if (c_.current().kind == TokenKind::str)
      program = c_.next_token().text;
    else if (!c_.expect_ident("a pad program", "a: pad repeat x 0.6 y 0.3", program))
      return false;
    action.program = std::move(program);
    bool has_x = false;
    bool has_y = false;
    // The pairs may come in either order, and a repeated one overwrites the earlier value. The
    // line test ends the loop at the statement's own line, so that a deck called x or y can begin
    // the next one.
    while (c_.current().line == statement.line &&
           (c_.current().text == "x" || c_.current().text == "y")) {
      const bool across = c_.next_token().text == "x";
      double& position = across ? action.x : action.y;
      if (!c_.expect_num("a position 0..1", "x 0.6 y 0.3", position)) return false;
      (across ? has_x : has_y) = true;
    }
    // Separate flags are needed because 0 is both the default and a valid position: `x 0 y 0` is
    // complete, `x 0` alone is not.
    if (!has_x || !has_y) {
      return c_.fail_syntax("the pad needs both a position across and up",
                            "write x 0.6 y 0.3 (each 0..1)", statement.line);
    }
    // Length stays absent without `for`, which is different from a length of 0. The word must be
    // on the statement's line, as a deck may itself be called `for`.
    if (c_.current().line == statement.line && c_.current().text == "for") {
      c_.next_token();
      double count = 0;
      double length = 0;
      if (!c_.expect_num("a length", "for 4 bars", count) || !c_.parse_units(count, length))
        return false;
      action.length = length;
    }
    statement.action = std::move(action);
    return true;
  }

  MixCursor c_;
};

}  // namespace

// Lexing finishes before any parsing, so a lexer error anywhere in the text is reported ahead of a
// grammar error on an earlier line.
SetParse parse_set(std::string_view text) {
  lexer::Lexed lexed = lexer::lex(text, mix_keywords());
  if (lexed.error) {
    return lexer::diag_error("syntax", lexed.error->message, "fix the text at that line",
                            lexed.error->line);
  }
  return SetParser(std::move(lexed.tokens)).parse();
}

}  // namespace sorvani::mix
