/*
 * Maps a pad program number and an x, y position to operator parameter values, and holds the
 * tables that name those programs and their labels. The row order of both tables is the program
 * number that params_of switches on, so the three must change together. Continuous controls follow
 * exponential or straight curves, while the beat-based ones pick from fixed lists through step_of.
 */
#include "keltra-dsp/src/pad.h"

#include <cmath>

namespace sorvani::kdsp {
namespace {

constexpr PadProgram kPrograms[kPadProgramCount] = {
    {"filter", "cutoff", "low", "q"},   {"filter", "cutoff", "high", "q"},
    {"filter", "cutoff", "band", "q"},  {"delay", "beats", "", "feedback"},
    {"reverb", "size", "", "mix"},      {"flanger", "rate", "", "depth"},
    {"repeat", "beats", "", "gate"},    {"slice", "beats", "", "depth"},
    {"crush", "hold", "", "bits"},      {"ring", "frequency", "", "mix"},
};

// The send flags are true in rows 3 and 4, the same numbers pad_node_process tests directly, so a
// change here needs one there.
constexpr PadProgramLabel kLabels[kPadProgramCount] = {
    {"lpf", "Low-pass", "cutoff", "resonance", false},
    {"hpf", "High-pass", "cutoff", "resonance", false},
    {"bpf", "Band-pass", "centre", "narrow", false},
    {"delay", "Delay", "time", "feedback", true},
    {"reverb", "Reverb", "size", "wet", true},
    {"flanger", "Flanger", "rate", "depth", false},
    {"repeat", "Repeat", "length", "gate", false},
    {"slicer", "Slicer", "rate", "depth", false},
    {"crush", "Crush", "rate down", "bits down", false},
    {"ring", "Ring mod", "frequency", "wet", false},
};

constexpr double kDelayBeats[] = {0.25, 0.5, 0.75, 1, 1.5, 2};
constexpr double kRepeatBeats[] = {2, 1, 0.5, 0.25, 0.125, 0.0625};
constexpr double kSliceBeats[] = {1, 0.5, 0.25, 0.125, 0.0625};

// Entry floor(steps × x) of the list, the index kept inside it.
template <std::size_t N>
double step_of(const double (&list)[N], double x) {
  const double i = std::floor(double(N) * x);
  // The negated test also sends NaN to the first entry, before the cast to an index.
  if (!(i > 0)) return list[0];
  // With six entries, x = 0.5 gives index 3, while x = 1 gives 6 and is held at the last entry.
  if (i >= double(N - 1)) return list[N - 1];
  return list[std::size_t(i)];
}

}  // namespace

std::span<const PadProgram> pad_programs() { return kPrograms; }
std::span<const PadProgramLabel> pad_program_labels() { return kLabels; }

PadParams params_of(std::uint32_t program, double x, double y, double frames_per_beat) {
  switch (program) {
    case 0:
      // As x and y go from 0 to 1, cutoff runs from 40 to 18000 and q from 0.5 to 14, by equal
      // ratios per step.
      return {40 * std::pow(450.0, x), 0.5 * std::pow(28.0, y), 0};
    case 1:
      return {20 * std::pow(500.0, x), 0.5 * std::pow(28.0, y), 0};
    case 2:
      return {80 * std::pow(100.0, x), 0.7 * std::pow(16 / 0.7, y), 0};
    case 3: {
      const double beats = step_of(kDelayBeats, x);
      return {beats, 0.92 * y, beats * frames_per_beat};
    }
    case 4:
      return {0.7 + 0.28 * x, y, 0};
    case 5:
      return {0.05 * std::pow(120.0, x), y, 0};
    case 6: {
      const double beats = step_of(kRepeatBeats, x);
      return {beats, 1 - 0.85 * y, beats * frames_per_beat};
    }
    case 7: {
      const double beats = step_of(kSliceBeats, x);
      return {beats, y, beats * frames_per_beat};
    }
    case 8:
      return {std::pow(64.0, x), 16 - 14 * y, 0};
    case 9:
      return {30 * std::pow(100.0, x), y, 0};
    default:
      return {};
  }
}

}  // namespace sorvani::kdsp
