/*
 * Builds one help text from fixed lines plus one drawn from the pad table, and hands out a
 * reference to it. The first call assembles the text and later calls read the kept copy.
 * Statements are padded and the pad programs filled in before the lines are joined.
 */
#include "lang/mix/reference.h"

#include <string_view>

#include "keltra-dsp/src/pad.h"

namespace sorvani::mix {
namespace {

// A statement and its "--" comment, the comment starting at the 38th column.
std::string commented(std::string_view statement, std::string_view comment) {
  // "  D: release" is 12 characters long, so it gets 25 spaces. A statement of 37 or more gets
  // none and runs straight into its comment.
  std::string line(statement);
  if (line.size() < 37) line.append(37 - line.size(), ' ');
  return line + "-- " + std::string(comment);
}

std::string pad_list() {
  std::string list;
  for (const kdsp::PadProgramLabel& label : kdsp::pad_program_labels()) {
    if (!list.empty()) list += "; ";
    list += std::string(label.id) + " (" + std::string(label.name) + ": x " + std::string(label.x) +
            ", y " + std::string(label.y) + ")";
  }
  return list;
}

std::string build_reference() {
  // Neighbouring literals without a comma between them join into one line, so adding or losing a
  // comma changes the line count. The break after \xB1 ends the hex escape, which would otherwise
  // take the 8 as another digit.
  const std::string lines[] = {
      "The mix language (.mix). A set plays whole tracks on decks.",
      "Top level: set \"name\" / tempo BPM / deck NAME = \"file name\" / at TIME { statements }.",
      "TIME: bar N (set bars from 1) | DECK.MARKER (when the deck reaches the marker's start) | "
      "DECK.MARKER.end, optionally + N bars / - N bars / + N beats.",
      "Deck statements (one per line):",
      commented("  D: start at D.MARKER [, sync]",
                "play from the marker; sync pitches it to the set tempo (at most \xC2\xB1" "8 %); "
                "sync E matches deck E"),
      "  D: stop",
      commented("  D: hold D.MARKER for N bars",
                "jump to the marker and loop its first N bars (N at most the section's length)"),
      commented("  D: release", "leave the loop and play on"),
      "  D: keltra \"file.klx\" | D: keltra off",
      "  D: pad PROGRAM x X y Y [for N bars] | D: pad off   -- X, Y in 0..1",
      "  D.CONTROL: V [to W over N bars] [, swap with E.CONTROL at TIME]",
      "Controls: gain, low, mid, high in dB (-inf kills, at most +6), filter -1 (low-pass) .. 0 "
      "(open) .. 1 (high-pass).",
      "A swap exchanges the two controls' values at that time (a bass swap: b.low: -inf, swap "
      "with a.low at a.break1).",
      "Pad programs: " + pad_list() + ".",
      "Comments start with --. Blocks are read top to bottom; a marker time is when the deck, as "
      "the blocks above have it playing, reaches it.",
  };
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

}  // namespace

const std::string& mix_language_reference() {
  // Initialised once, on the first call, even if several threads make it together.
  static const std::string text = build_reference();
  return text;
}

}  // namespace sorvani::mix
