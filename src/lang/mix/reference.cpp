#include "lang/mix/reference.h"

#include "keltra-dsp/src/pad.h"

namespace sorvani::mix {
namespace {

constexpr const char* kReferenceLines[] = {
    "The mix language: a live set as decks that play tracks, bar by bar.",
    "set \"name\"  names the set; tempo 128  sets the set's tempo in BPM.",
    "deck a = \"Track.wav\"  puts a track of the set on deck a (by file name).",
    "at bar 17 { ... }  runs the statements inside from bar 17; at a.drop { ... } from a marker.",
    "a: start at a.intro  starts deck a at its marker intro; add \", sync\" to pitch it to the set "
    "tempo, \", sync b\" to match deck b.",
    "a: stop  stops deck a; a: hold a.drop for 4 bars  loops that stretch until a: release.",
    "a.gain: -6 dB  sets a control; the controls are gain, low, mid, high and filter.",
    "a.low: -inf to 0 dB over 16 bars  ramps a control; -inf is silence.",
    "a.low: -inf, swap with b.low at a.break1  hands the control over to deck b at that time.",
    "a.filter: -0.5  moves the filter, a position from -1 to 1; 0 leaves the sound open.",
    "a: keltra \"wash.klx\"  runs a keltra program of the set's folder over deck a; a: keltra off "
    "ends it.",
    "a: pad lpf x 0.3 y 0.7 for 4 bars  plays a pad program over deck a; a: pad off ends it.",
    "Times: bar 33, or a marker a.drop (its end: a.drop.end), with an offset on the same line: "
    "a.drop - 16 bars.",
    "Lengths are in bars or beats (4 bars, 2 beats); markers come from each track's analysis.",
};

std::string pad_line() {
  std::string line = "Pad programs:";
  bool first = true;
  for (const kdsp::PadProgramLabel& label : kdsp::pad_program_labels()) {
    line += first ? " " : ", ";
    line += std::string(label.id) + " (" + std::string(label.name) + ": x " + std::string(label.x) +
            ", y " + std::string(label.y) + ")";
    first = false;
  }
  return line + ".";
}

std::string build_reference() {
  std::string text;
  for (const char* line : kReferenceLines) text += std::string(line) + "\n";
  return text + pad_line();
}

}  // namespace

const std::string& mix_reference_text() {
  static const std::string text = build_reference();
  return text;
}

}  // namespace sorvani::mix
