/*
 * Turns keltra text into a KeltraProgram, or into the one diagnostic of the first violation. The
 * text is lexed completely, then a recursive descent parser walks the tokens through a single
 * cursor and chooses a method by the word a statement opens with. Those methods return false once
 * the cursor holds a failure, and run hands that failure out. Constructs and pads are built in
 * locals and join the program only after their closing brace. Names are not matched with each
 * other here, so a pad may stand before the construct it plays.
 */
#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "lang/keltra/program.h"
#include "lang/lexer/cursor.h"
#include "lang/lexer/forms.h"

namespace sorvani::keltra {

using namespace sorvani::lexer;
namespace {

// Built once and handed to the lexer. The parser itself compares token texts, so it also
// recognises words that are not listed, such as `bars`, `new`, `clap` and `exp`.
const Keywords& keltra_keywords() {
  static const Keywords words = {
      "floor", "medium", "species", "source", "motion", "construct", "stage",
      "chain", "assemble", "from", "target", "via", "rung", "at",
      "observe", "assert", "emit", "let", "as", "ceiling", "gain",
      "latency", "into", "pad", "set", "to", "bar",
  };
  return words;
}

// Lenient between statements, strict inside one: the first violation ends
// the parse with its diagnostic.
class KeltraParser {
 public:
  explicit KeltraParser(std::vector<Token> tokens) : c_(std::move(tokens)) {}

  // Stops at the first statement that fails and returns only its diagnostic; what was parsed
  // before it is dropped.
  KeltraParse run() {
    while (!c_.at_end()) {
      // Dereferences the failure without a test, so a method may return false only after the
      // cursor has recorded one.
      if (!statement()) return std::move(*c_.failure());
    }
    return std::move(program_);
  }

 private:
  bool statement() {
    if (c_.at_text("construct")) return construct();
    if (c_.at_text("pad")) return pad();
    if (c_.at_text("floor")) return floor();
    if (c_.at_text("species") || c_.at_text("medium")) return block();
    // A token that opens no known statement is passed over one at a time, which also guarantees
    // that the loop in run moves on.
    c_.next_token();
    return true;
  }

  // Reads the name, then the header clauses `bars`, `from` and `into` in any order, then the body.
  // A repeated clause replaces the earlier one.
  bool construct() {
    KeltraConstruct construct;
    // Keyword and name are taken in separate statements because each call advances the cursor.
    construct.line = c_.next_token().line;
    construct.name = c_.next_token().text;
    // Ends at the first word that is no header clause, which must then be the opening brace.
    for (;;) {
      if (c_.eat_text("bars")) {
        const Token* first = nullptr;
        const Token* last = nullptr;
        if (!c_.expect_number("the first bar", "bars 66 to 69", first) || !c_.expect_text("to") ||
            !c_.expect_number("the last bar", "bars 66 to 69", last))
          return false;
        // The order and range of the bars are not judged here; the checker does that in
        // chain_rules.
        construct.bars = BarSpan{*first->number, *last->number};
      } else if (c_.eat_text("from")) {
        std::string kind;
        std::string id;
        if (!c_.expect_name("track or midi", "from track(top-synth)", kind) ||
            !paren_id(kind, id))
          return false;
        if (kind != "track" && kind != "midi")
          return c_.fail_syntax(
              "a construct takes its input from a track or a midi clip, not " + quoted_text(kind),
              "write from track(id) or from midi(id)", construct.line);
        // The test above leaves only track and midi, so whatever is not track is midi.
        construct.input = ConstructInput{kind == "track" ? InputKind::track : InputKind::midi, id};
      } else if (c_.eat_text("into")) {
        if (c_.eat_text("new")) {
          // `into new` is stored as an output without an id, whereas `into track(id)` carries one.
          construct.output = ConstructOutput{};
          continue;
        }
        std::string kind;
        if (!c_.expect_name("track or new", "into new", kind)) return false;
        if (kind != "track")
          return c_.fail_syntax("a construct prints into a track or a new track, not " + quoted_text(kind),
                                "write into track(id) or into new", construct.line);
        std::string id;
        if (!paren_id("track", id)) return false;
        construct.output = ConstructOutput{id};
      } else {
        break;
      }
    }
    if (!c_.expect_text("{")) return false;
    // Lenient about words it does not know, which are skipped, but not about a missing brace: that
    // failure points at the line where the construct began.
    while (!c_.eat_text("}")) {
      if (c_.at_end())
        return c_.fail_syntax("unterminated construct " + quoted_text(construct.name),
                              "close the construct with `}`", construct.line);
      bool ok = true;
      if (c_.at_text("stage"))
        ok = stage(construct);
      else if (c_.at_text("target"))
        ok = target(construct);
      else if (c_.at_text("via"))
        ok = via(construct);
      else if (c_.at_text("set"))
        ok = set_point(construct);
      else
        c_.next_token();
      if (!ok) return false;
    }
    // Reached only after the closing brace, so a construct that breaks off never enters the
    // program.
    program_.constructs.push_back(std::move(construct));
    return true;
  }

  // The operator comes directly after the name; gain, latency and clap may follow in any order.
  // `stage cut := filter(low) gain 3 latency 64` gives one call, a gain of 3 and a latency of 64.
  bool stage(KeltraConstruct& construct) {
    KeltraStage stage;
    stage.line = c_.next_token().line;
    stage.name = c_.next_token().text;
    if (c_.eat_text(":=")) {
      // Created before its arguments are read, so a stage with an operator is told apart from one
      // without.
      stage.call.emplace();
      if (!call(*stage.call)) return false;
    }
    for (;;) {
      if (c_.eat_text("gain")) {
        // The last gain written counts, and one that is no gain clears an earlier one.
        stage.gain = gain_value();
      } else if (c_.eat_text("latency")) {
        const Token& x = c_.next_token();
        // Clamped before the cast, because converting a double outside the range of the target
        // type is undefined. -5 becomes 0, 5000000000 becomes 4294967295, and 64.9 is cut to 64.
        if (x.kind == TokenKind::number)
          stage.latency = static_cast<std::uint32_t>(std::clamp(*x.number, 0.0, 4294967295.0));
        else
          stage.latency.reset();
      } else if (c_.eat_text("clap")) {
        stage.clap = c_.next_token().text;
      } else {
        break;
      }
    }
    construct.stages.push_back(std::move(stage));
    return true;
  }

  // A stage's gain: a number, or one of the words for a value no number
  // token spells (`inf`, `-inf`, `nan`). Those are kept as what they say,
  // so the render refuses them as it refuses 1e999, rather than leave the
  // plug-in at its own level; any other word is no gain.
  std::optional<double> gain_value() {
    const Token& x = c_.next_token();
    if (x.kind == TokenKind::number) return x.number;
    double sign = 1.0;
    const Token* word = &x;
    // The sign and the word are separate tokens. The second is taken only when it spells a
    // non-finite value, so after a lone `-` the following word stays for the stage loop.
    if ((x.text == "-" || x.text == "+") && non_finite_word(c_.current().text)) {
      sign = x.text == "-" ? -1.0 : 1.0;
      word = &c_.next_token();
    }
    if (!non_finite_word(word->text)) return std::nullopt;
    const bool nan = lower_ascii(word->text) == "nan";
    // The sign matters only for infinity; a signed `nan` gives the same value as a plain one.
    return nan ? std::numeric_limits<double>::quiet_NaN() : sign * std::numeric_limits<double>::infinity();
  }

  // Changes only the letters A to Z and so does not depend on the locale; other bytes pass through
  // as they are.
  static std::string lower_ascii(std::string_view word) {
    std::string lower(word);
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return lower;
  }

  // Ignores case, so `INF` and `Infinity` count as well.
  static bool non_finite_word(std::string_view word) {
    const std::string lower = lower_ascii(word);
    return lower == "inf" || lower == "infinity" || lower == "nan";
  }

  // Reads entries of three tokens: `crest >= 6.0#0.5` gives the metric crest, the relation >=, the
  // magnitude 6 and the resolution 0.5.
  bool target(KeltraConstruct& construct) {
    c_.next_token();
    if (!c_.expect_text("{")) return false;
    while (!c_.eat_text("}")) {
      if (c_.at_end())
        return c_.fail_syntax("unterminated target block", "close the block with `}`",
                              construct.line);
      const Token& metric = c_.next_token();
      // Braces evaluate from left to right, so the token taken here is the relation. The two zeros
      // are filled in once the magnitude has been checked.
      KeltraTarget target{metric.text, c_.next_token().text, 0, 0, metric.line};
      const Token& magnitude = c_.next_token();
      if (magnitude.kind != TokenKind::number)
        return c_.fail_syntax("a target needs a magnitude", "write e.g. crest >= 6.0#0.5",
                              target.line);
      // The resolution is required because the checker compares it with the ambient floor; without
      // one the claim could not be judged.
      if (!magnitude.resolution)
        return c_.fail(diag_error("rule:floor-on-target",
                                  "target `" + target.metric + "` states no resolution",
                                  "annotate the magnitude, e.g. 6.0#0.5, so the claim is checkable",
                                  target.line));
      target.magnitude = *magnitude.number;
      target.resolution = *magnitude.resolution;
      construct.targets.push_back(std::move(target));
    }
    return true;
  }

  // Collects the rungs whose powers the checker combines to see whether the construct reaches its
  // target. Words between rungs are skipped.
  bool via(KeltraConstruct& construct) {
    c_.next_token();
    if (!c_.expect_text("{")) return false;
    while (!c_.eat_text("}")) {
      if (c_.at_end())
        return c_.fail_syntax("unterminated via clause", "close the clause with `}`",
                              construct.line);
      if (!c_.eat_text("rung")) {
        c_.next_token();
        continue;
      }
      // The power stays 0 when `at` is missing or is not followed by a number.
      ViaRung rung{c_.next_token().text, 0};
      if (c_.eat_text("at")) {
        const Token& at = c_.next_token();
        if (at.kind == TokenKind::number) rung.at = *at.number;
      }
      construct.rungs.push_back(std::move(rung));
    }
    return true;
  }

  // Every part is required. `set cut.cutoff 1200#10 at bar 50.25` gives the stage cut, the
  // parameter cutoff, the value 1200, the resolution 10 and the bar 50.25.
  bool set_point(KeltraConstruct& construct) {
    SetPoint point;
    point.line = c_.next_token().line;
    // Filled in by expect_number, so both pointers may be read only after the whole condition
    // below has succeeded.
    const Token* value = nullptr;
    const Token* bar = nullptr;
    if (!param_path(point.stage, point.param) ||
        !c_.expect_number("a value", "set cut.cutoff 1200#10 at bar 50.25", value) ||
        !c_.expect_text("at") || !c_.expect_text("bar") ||
        !c_.expect_number("a bar", "at bar 50.25", bar))
      return false;
    point.value = *value->number;
    point.resolution = value->resolution;
    point.bar = *bar->number;
    construct.set_points.push_back(std::move(point));
    return true;
  }

  // Sorts the arguments into words and named parameters. `filter(low, cutoff: 1800#10)` gives the
  // word low and the parameter cutoff with value 1800 and resolution 10. Whether the operator
  // takes them is for the checker to decide.
  bool call(OperatorCall& call) {
    call.line = c_.current().line;
    if (!c_.expect_name("an operator", "filter(low, cutoff: 1800#10)", call.op) ||
        !c_.expect_text("("))
      return false;
    while (!c_.eat_text(")")) {
      if (c_.at_end())
        return c_.fail_syntax("unterminated " + call.op + "(\u2026)",
                              "close the operator's arguments with `)`", call.line);
      // Caught before expect_name so that the message can say what is missing and show the number
      // with a name in front.
      if (c_.current().kind == TokenKind::number)
        return c_.fail_syntax(call.op + ": a number needs a parameter name",
                              "write it as name: " + c_.current().text, c_.current().line);
      // Saved before the cursor moves on, so a diagnostic about the parameter points at its name
      // even if the value is on another line.
      const std::size_t word_line = c_.current().line;
      std::string word;
      if (!c_.expect_name("a word or a parameter", "cutoff: 1800#10", word)) return false;
      if (c_.eat_text(":")) {
        if (c_.current().is_name()) {
          // `mode: low` is the word low with its label.
          call.words.push_back(c_.next_token().text);
        } else {
          const Token* value = nullptr;
          if (!c_.expect_number("a value", word + ": 0.5#0.01", value)) return false;
          // Repeated names are all kept; the checker reports the second one.
          call.params.push_back({word, *value->number, value->resolution, word_line});
        }
      } else {
        call.words.push_back(std::move(word));
      }
      // The closing parenthesis is only looked at here and is consumed by the loop condition. A
      // comma directly before it is accepted.
      if (!c_.eat_text(",") && !c_.at_text(")"))
        return c_.fail_syntax(call.op + ": expected `,` or `)`, found " + c_.found(),
                              "separate the arguments with commas", c_.current().line);
    }
    return true;
  }

  // Strict throughout: where a construct body skips unknown words, each entry here must be a
  // complete axis line such as `x -> cut.cutoff from 200 to 8000 exp`.
  bool pad() {
    KeltraPad pad;
    pad.line = c_.current().line;
    if (!c_.expect_text("pad") ||
        !c_.expect_name("the construct the pad plays", "pad lead { \u2026 }", pad.construct) ||
        !c_.expect_text("{"))
      return false;
    while (!c_.eat_text("}")) {
      if (c_.at_end())
        return c_.fail_syntax("unterminated pad " + quoted_text(pad.construct),
                              "close the pad with `}`", pad.line);
      // Any name is taken as an axis; limiting it to x, y and touch is left to pad_rules.
      PadAxis axis;
      axis.line = c_.current().line;
      const Token* from = nullptr;
      const Token* to = nullptr;
      if (!c_.expect_name("an axis", "x -> cut.cutoff from 200 to 8000 exp", axis.axis) ||
          !c_.expect_text("->") || !param_path(axis.stage, axis.param) ||
          !c_.expect_text("from") ||
          !c_.expect_number("where the axis starts", "from 200", from) || !c_.expect_text("to") ||
          !c_.expect_number("where the axis ends", "to 8000", to))
        return false;
      axis.from = *from->number;
      axis.to = *to->number;
      // Optional, and true only when the word is present and consumed; otherwise the sweep is
      // straight.
      axis.exp = c_.eat_text("exp");
      pad.axes.push_back(std::move(axis));
    }
    program_.pads.push_back(std::move(pad));
    return true;
  }

  bool floor() {
    const std::size_t line = c_.next_token().line;
    const Token& x = c_.next_token();
    // Anything but a number counts as 0, so a missing value and a floor of zero or less end in the
    // same failure.
    const double value = x.kind == TokenKind::number ? *x.number : 0;
    if (!(value > 0))
      return c_.fail(diag_error("rule:floor-positivity", "the ambient floor must be strictly positive",
                                "declare the resolution your render path delivers", line));
    // A later floor declaration replaces an earlier one.
    program_.floor = value;
    return true;
  }

  // Everything but `key: number` is passed over; nested braces only change
  // the depth, their entries land in the same map.
  bool block() {
    // The opening word must be read before the name, as each call advances. It is remembered
    // because only a medium may set the ceiling.
    const bool medium = c_.next_token().text == "medium";
    const std::string name = c_.next_token().text;
    if (!c_.expect_text("{")) return false;
    BlockProperties properties;
    std::size_t depth = 1;
    while (depth > 0 && !c_.at_end()) {
      // Copied rather than referred to, since the key is still needed after the cursor has passed
      // the colon and the value.
      const std::string key = c_.next_token().text;
      if (key == "}") {
        --depth;
      } else if (key == "{") {
        ++depth;
      } else if (c_.eat_text(":")) {
        const Token& value = c_.next_token();
        if (value.kind != TokenKind::number) continue;
        // A key written twice keeps its last number, also when one of the two stands in a nested
        // brace.
        properties[key] = *value.number;
        // This is the ceiling the checker's headroom rule uses in place of its default; the last
        // medium that states one wins.
        if (medium && key == "ceiling") program_.ceiling = *value.number;
      }
    }
    // A second block of the same name replaces the properties of the first. The checker looks up
    // species words in this map.
    program_.declared_blocks[name] = std::move(properties);
    return true;
  }

  // Expects three tokens, so `cut.cutoff` is split into cut and cutoff. Set lines and pad axes
  // share it.
  bool param_path(std::string& stage, std::string& param) {
    return c_.expect_name("a stage", "cut.cutoff", stage) && c_.expect_text(".") &&
           c_.expect_name("a parameter", "cut.cutoff", param);
  }

  // `(` then the texts of every token up to `)`, joined without separators.
  bool paren_id(const std::string& what, std::string& id) {
    // Joining without separators restores an id such as top-synth even if it arrives in several
    // tokens. The text is appended to id, so callers pass an empty string.
    if (!c_.expect_text("(")) return false;
    bool any = false;
    while (!c_.at_text(")")) {
      if (c_.at_end())
        return c_.fail_syntax("unterminated " + what + "(\u2026)", "close it with `)`",
                              c_.current().line);
      id += c_.next_token().text;
      any = true;
    }
    // Takes the closing parenthesis at which the loop stopped.
    c_.next_token();
    // Empty parentheses are refused, so an id that is returned came from at least one token.
    if (!any)
      return c_.fail_syntax(what + "() names nothing",
                            "write the " + what + "'s id, e.g. " + what + "(top-synth)",
                            c_.current().line);
    return true;
  }

  // Holds the failure as well as the position. Methods such as target and gain_value keep a
  // reference to one token while taking the next, so advancing must not invalidate it.
  TokenCursor c_;
  KeltraProgram program_;
};

}  // namespace

// A lexer error is returned before any parsing, so it takes precedence even over a syntax error
// that stands earlier in the text.
KeltraParse parse_keltra(std::string_view text) {
  Lexed lexed = lex(text, keltra_keywords());
  if (lexed.error)
    return diag_error("rule:floor-positivity", lexed.error->message,
                      "state a strictly positive resolution", lexed.error->line);
  return KeltraParser(std::move(lexed.tokens)).run();
}

}  // namespace sorvani::keltra
