/*
 * Builds the operator reference as one text: a fixed preamble on the grammar, then one line for
 * each entry of the kdsp operator table, in table order. Names, ranges, units, defaults and
 * resolutions are read from that table, so a change there shows here without an edit. The preamble
 * is written by hand and must be kept in step with the grammar.
 */
#include "keltra-dsp/src/ops.h"
#include "lang/keltra/program.h"
#include "lang/lexer/forms.h"

namespace sorvani::keltra {

using namespace sorvani::lexer;
namespace {

constexpr std::string_view kPreamble =
    "keltra operators (stage <name> := <operator>(<words>, <param>: <value>#<resolution>, ...))\n"
    "- construct <name> from track(<track id>) | from midi(<clip id>) [into new | into track(<id>)] "
    "[bars <A> to <B>] { stages, set lines, target, via }\n"
    "- a construct from a track renders over bars A to B into its own track (or the into track, or a "
    "new one); every operator has `on` 0..1, how far it is engaged\n"
    "- set <stage>.<param> <value>#<resolution> at bar <N>   one point of a pad take (bars from 1)\n"
    "- pad <construct> { x -> <stage>.<param> from <a> to <b> [exp]   y -> ...   touch -> ... }   the "
    "trackpad: x, y and touch run 0..1\n"
    "- audio flows between stages; follow turns audio into pitch and level, species turns pitch and "
    "level into audio; a midi clip is pitch and level\n"
    "- a value outside the range, or written finer than the resolution, is refused\n";

// A parameter with range 0 to 0.5 and a unit reads `<name> 0..0.5 <unit> (default <value>,
// #<resolution>)`; the unit and its space are left out when empty.
std::string operator_line(const kdsp::OperatorSpec& spec) {
  std::string line = "- " + std::string(spec.name) + ": " + std::string(spec.description) + "; ";
  if (spec.has_words()) {
    line += spec.word_noun;
    line += ' ';
    // With no fixed choices the word must name a species the program declares, so a placeholder is
    // written and the loop below adds nothing.
    if (spec.word_choices.empty()) line += "<declared species>";
    for (std::size_t i = 0; i < spec.word_choices.size(); ++i) {
      if (i) line += '|';
      line += spec.word_choices[i];
    }
    line += "; ";
  }
  for (std::size_t i = 0; i < spec.params.size(); ++i) {
    const kdsp::ParamSpec& p = spec.params[i];
    if (i) line += ", ";
    line += std::string(p.name) + " " + number_text(p.min) + ".." + number_text(p.max);
    if (!p.unit.empty()) line += " " + std::string(p.unit);
    line += " (default " + number_text(p.default_value) + ", #" + number_text(p.resolution) + ")";
  }
  // Operators that do not render are still listed, but marked.
  if (!spec.renders) line += " [checked, not yet rendered]";
  return line + "\n";
}

}  // namespace

std::string keltra_operator_reference() {
  std::string text(kPreamble);
  for (const kdsp::OperatorSpec& spec : kdsp::operator_table()) text += operator_line(spec);
  return text;
}

}  // namespace sorvani::keltra
