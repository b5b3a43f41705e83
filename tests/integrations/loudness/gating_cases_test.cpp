// The gates and percentiles of the loudness summary at their edges, from the
// loudness of each window. A window is given by its loudness in LUFS (its
// mean square is chosen so that it reads back as exactly that loudness when
// one does; "exactly" after the number insists), or as "gate": exactly at
// the relative gate that the section's windows set, or "above gate": the
// smallest step up from there that reads louder than the gate.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "integrations/loudness/loudness.h"
#include "support/text_cases.h"

namespace sorvani::loudness {
namespace {

using testing::Outputs;
using testing::TextCase;

// A mean square whose loudness is exactly `lufs` when one of the nearest
// one's neighbours is; else the nearest.
double mean_square_of(double lufs, bool insist) {
  const double guess = std::pow(10.0, (lufs + 0.691) / 10.0);
  double up = guess, down = guess;
  for (int step = 0; step < 4096; ++step) {
    if (loudness_of(up) == lufs) return up;
    if (loudness_of(down) == lufs) return down;
    up = std::nextafter(up, INFINITY);
    down = std::nextafter(down, 0.0);
  }
  if (insist) ADD_FAILURE() << "no mean square reads as exactly " << lufs << " LUFS";
  return guess;
}

// The gate as the summary computes it: the loudness of the mean, minus the
// offset, over the windows above -70 LUFS, in their order.
double relative_gate(const std::vector<double>& windows, double offset) {
  double sum = 0.0;
  std::size_t count = 0;
  for (double m : windows)
    if (m > 0.0 && loudness_of(m) > -70.0) {
      sum += m;
      ++count;
    }
  return loudness_of(sum / static_cast<double>(count)) - offset;
}

// The windows of a section; a "gate" line takes the mean square that sits
// exactly at the relative gate of all the windows, itself included.
std::vector<double> windows_of(const TextCase& c, const char* section, double offset) {
  std::vector<double> windows;
  std::optional<std::size_t> at_gate;
  bool above = false;
  if (c.find(section) == nullptr) return windows;
  for (const std::string& line : c.lines(section)) {
    if (line == "gate" || line == "above gate") {
      at_gate = windows.size();
      above = line == "above gate";
      windows.push_back(0.0);
    } else {
      windows.push_back(mean_square_of(std::stod(line), line.find("exactly") != std::string::npos));
    }
  }
  if (!at_gate) return windows;
  // The gate moves with the window's own mean square: y = S / (n r - 1).
  double others = 0.0;
  for (double m : windows) others += m;
  const double n = static_cast<double>(windows.size());
  double& y = windows[*at_gate];
  y = others / (n * std::pow(10.0, offset / 10.0) - 1.0);
  double up = y, down = y;
  for (int step = 0; step < 100000; ++step) {
    for (const double candidate : {up, down}) {
      y = candidate;
      if (loudness_of(y) != relative_gate(windows, offset)) continue;
      // The smallest step up that reads louder than the gate it moves.
      while (above && !(loudness_of(y) > relative_gate(windows, offset))) y = std::nextafter(y, INFINITY);
      return windows;
    }
    up = std::nextafter(up, INFINITY);
    down = std::nextafter(down, 0.0);
  }
  ADD_FAILURE() << "no mean square sits exactly at the gate";
  return windows;
}

std::string figure(const char* name, std::optional<double> value) {
  char text[96];
  if (value)
    std::snprintf(text, sizeof text, "%s: %.17g\n", name, *value);
  else
    std::snprintf(text, sizeof text, "%s: absent\n", name);
  return text;
}

SORVANI_TEXT_CASES(LoudnessGating, "tests/integrations/loudness/cases/gating", [](const TextCase& c) {
  const LoudnessSummary s = summarise_windows(windows_of(c, "momentary", 10.0), windows_of(c, "short_term", 20.0));
  return Outputs{{"summary", figure("integrated", s.integrated) + figure("momentary_max", s.momentary_max) +
                                 figure("short_term_max", s.short_term_max) + figure("range", s.range) +
                                 figure("range_low", s.range_low)}};
});

}  // namespace
}  // namespace sorvani::loudness
