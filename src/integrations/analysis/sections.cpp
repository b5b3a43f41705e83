/*
 * Turns per-bar sums into named markers. find_markers drives the steps: each bar becomes a row of
 * standardised features, the distance between the rows before and after a bar gives a novelty
 * curve, and its strong peaks, moved towards four-bar phrases, become boundaries. The stretches
 * between them are classed by level and low share relative to the track itself, then renamed by
 * their place around the drops and numbered. Bars are 0-based and ranges half open until the
 * markers are built, which count from 1.
 */
#include "integrations/analysis/sections.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace sorvani::analysis {
namespace {

constexpr std::size_t kFeatureColumns = 4;
constexpr std::size_t kMinSectionGap = 8;  // boundaries lie more than 7 bars apart

// std::sort needs a strict weak ordering, which a plain < does not give once NaN is among the
// values.
bool float_less(float a, float b) {
  return std::isnan(b) ? !std::isnan(a) : a < b;  // NaN last, a strict order
}

float level_db(double energy, std::uint64_t samples) {
  const double count = static_cast<double>(std::max<std::uint64_t>(samples, 1));
  // The floor keeps the logarithm finite: silence gives 10 * log10(1e-15) = -150 dB.
  return static_cast<float>(10.0 * std::log10(std::max(energy / count, 1e-15)));
}

float share(double part, double energy) {
  return static_cast<float>(part / std::max(energy, 1e-30));
}

// Level, low share, high share and onset density per bar, standardised.
std::vector<FeatureRow> feature_rows(std::span<const GridCell> cells) {
  std::vector<FeatureRow> rows;
  for (const GridCell& cell : cells) {
    const double count = static_cast<double>(std::max<std::uint64_t>(cell.samples, 1));
    rows.push_back({static_cast<double>(level_db(cell.energy, cell.samples)) / 6.0,
                    static_cast<double>(share(cell.low, cell.energy)) * 4.0,
                    static_cast<double>(share(cell.high, cell.energy)) * 4.0,
                    std::log(std::max(cell.onset / count, 1e-12))});
  }
  const double n = static_cast<double>(std::max<std::size_t>(rows.size(), 1));
  // Brings each column to mean 0 and deviation 1, so that no feature dominates the distance in
  // novelty_curve by its unit alone.
  for (std::size_t c = 0; c < kFeatureColumns; ++c) {
    double mean = 0.0, squares = 0.0;
    for (const FeatureRow& row : rows) mean += row[c];
    mean /= n;
    for (const FeatureRow& row : rows) squares += (row[c] - mean) * (row[c] - mean);
    double deviation = std::sqrt(squares / n);
    // A feature that is the same in every bar has a deviation of 0; the floor leaves its column
    // near 0 instead of dividing by zero.
    if (!(deviation >= 1e-9)) deviation = 1e-9;
    for (FeatureRow& row : rows) row[c] = (row[c] - mean) / deviation;
  }
  return rows;
}

FeatureRow mean_row(std::span<const FeatureRow> rows, std::size_t from, std::size_t to) {
  FeatureRow mean(kFeatureColumns, 0.0);
  for (std::size_t b = from; b < to; ++b)
    for (std::size_t c = 0; c < kFeatureColumns; ++c) mean[c] += rows[b][c];
  const double count = static_cast<double>(std::max<std::size_t>(to - from, 1));
  for (double& v : mean) v /= count;
  return mean;
}

float loudest_level(std::span<const BarLevel> bars) {
  // Stays at minus infinity when there is no bar or every level is NaN; the callers' comparisons
  // then find no loud bar.
  float loudest = -std::numeric_limits<float>::infinity();
  for (const BarLevel& bar : bars)
    if (!std::isnan(bar.rms_db)) loudest = std::max(loudest, bar.rms_db);
  return loudest;
}

// Novelty counts only inside the loud part of the track, so fades in and
// out do not become sections of their own.
std::vector<double> combined_novelty(std::span<const GridCell> cells,
                                     std::span<const BarLevel> levels) {
  const std::size_t n = cells.size();
  const std::vector<FeatureRow> rows = feature_rows(cells);
  const std::vector<double> short_span = novelty_curve(rows, 4);
  const std::vector<double> long_span = novelty_curve(rows, 8);

  const float loud_from = loudest_level(levels) - 45.0f;
  std::size_t start = 4, end = n;
  bool any_loud = false;
  for (std::size_t b = 0; b < levels.size(); ++b) {
    if (levels[b].rms_db > loud_from) {
      // The stretch runs from the first loud bar to the last, quiet bars between them included,
      // and a change needs four bars of it on either side. Loud bars 10 to 57 give start 14 and
      // end 58, so bars 14 to 54 keep their novelty.
      if (!any_loud) start = b + 4;
      any_loud = true;
      end = b + 1;
    }
  }
  std::vector<double> combined(n, 0.0);
  for (std::size_t f = 0; f < n; ++f)
    if (start <= f && f + 4 <= end) combined[f] = (short_span[f] + long_span[f]) * 0.5;
  return combined;
}

struct Peak {
  double value = 0.0;
  std::size_t bar = 0;
};

// Local maxima over +-2 bars of at least 30 % of the highest, largest first.
std::vector<Peak> novelty_peaks(std::span<const double> c) {
  const std::size_t n = c.size();
  double highest = 0.0;
  for (std::size_t f = 0; f < n; ++f) highest = f == 0 ? c[f] : std::max(highest, c[f]);
  std::vector<Peak> peaks;
  // Starts at 1 because bar 0 is a boundary anyway.
  for (std::size_t f = 1; f < n; ++f) {
    bool local_max = true;
    for (std::size_t g = f >= 2 ? f - 2 : 0; g <= std::min(n - 1, f + 2); ++g)
      if (!(c[f] >= c[g])) local_max = false;
    if (local_max && c[f] > 0.0 && c[f] >= 0.3 * highest) peaks.push_back({c[f], f});
  }
  // Peaks of equal value stay in bar order, so the earlier one is placed first.
  std::stable_sort(peaks.begin(), peaks.end(),
                   [](const Peak& a, const Peak& b) { return a.value > b.value; });
  return peaks;
}

// Which bar modulo 4 the strong changes favour, so phrases start there.
std::size_t phrase_phase(std::span<const Peak> peaks, std::size_t n) {
  if (peaks.empty()) return 0;
  double votes[4] = {0, 0, 0, 0};
  for (const Peak& peak : peaks)
    if (peak.bar >= 8 && peak.bar + 8 <= n) votes[peak.bar % 4] += peak.value;
  std::size_t leading = 0;
  for (std::size_t i = 1; i < 4; ++i)
    if (votes[i] >= votes[leading]) leading = i;
  // Another phase must clearly beat phase 0: votes of 2 for phase 0 and 3.5 for phase 2 give 2,
  // since 3.5 > 3, but 2 and 2.9 give 0. Without votes, 0 > 0 fails and the phase is 0.
  return votes[leading] > 1.5 * votes[0] ? leading : 0;
}

std::size_t snapped_bar(std::size_t f, std::size_t phase, std::size_t n) {
  // The distance past the last phrase start; adding 4 first keeps the unsigned subtraction from
  // wrapping when f is below the phase. With phase 0, bars 17 and 18 go back to 16 and bar 19 goes
  // on to 20.
  const std::size_t r = (f + 4 - phase % 4) % 4;
  std::size_t snapped = f;
  if (r == 3) snapped = f + 1;
  if (r == 1 || r == 2) snapped = f < r ? 0 : f - r;
  // A snap onto either end of the track is undone, as 0 and n are boundaries already.
  return snapped > 0 && snapped < n ? snapped : f;
}

std::string section_kind(double energy, double low, std::uint64_t samples, float drop_level,
                         float break_level, float low_reference) {
  const float level = level_db(energy, samples);
  const float low_share = share(low, energy);
  // The order of the tests matters: a section with enough level and lows is a drop before the
  // break test is reached, and what passes neither is a groove.
  if (low_share >= low_reference && level >= drop_level) return "drop";
  if (level < break_level || low_share < 0.5f * low_reference) return "break";
  return "groove";
}

// Kinds from level and low share against the loud part of the same track.
std::vector<BarSection> classify_sections(std::span<const GridCell> cells,
                                          std::span<const BarLevel> levels,
                                          std::span<const std::size_t> boundaries) {
  const float loudest = loudest_level(levels);
  std::vector<float> loud_levels, lows;
  for (const BarLevel& bar : levels) {
    // Bars 40 dB or more below the loudest are left out, so silence and fades do not pull the
    // level reference down. The low reference below takes the median of all bars.
    if (bar.rms_db > loudest - 40.0f) loud_levels.push_back(bar.rms_db);
    lows.push_back(bar.low);
  }
  const float loud = quantile(loud_levels, 0.75);
  const float typical_low = quantile(lows, 0.5);
  // With loud at -10 dB, drops need -13 dB and anything under -22 dB is a break. A typical low
  // share of 0.5 gives a reference of 0.35, and under 0.175 a section is a break however loud it
  // is.
  const float drop_level = loud - 3.0f;
  const float break_level = drop_level - 9.0f;
  const float low_reference = 0.7f * typical_low;

  std::vector<BarSection> sections;
  for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
    double energy = 0.0, low = 0.0;
    std::uint64_t samples = 0;
    // Adds the raw sums rather than averaging the bars' decibels, so the section's level is that
    // of its mean energy.
    for (std::size_t b = boundaries[i]; b < boundaries[i + 1]; ++b) {
      energy += cells[b].energy;
      low += cells[b].low;
      samples += cells[b].samples;
    }
    sections.push_back({boundaries[i], boundaries[i + 1],
                        section_kind(energy, low, samples, drop_level, break_level,
                                     low_reference)});
  }
  return sections;
}

// Intro, build and outro by place around the drops; no "groove" remains.
void rename_sections(std::vector<BarSection>& sections) {
  // The section count is no valid index, so it stands for "no drop found".
  const std::size_t none = sections.size();
  std::size_t first = none, last = none;
  for (std::size_t i = 0; i < sections.size(); ++i)
    if (sections[i].kind == "drop") {
      if (first == none) first = i;
      last = i;
    }
  const bool has_drop = first != none;
  const auto next_is_drop = [&](std::size_t i) {
    return i + 1 < sections.size() && sections[i + 1].kind == "drop";
  };
  if (sections.empty()) return;
  std::string& opening = sections[0].kind;
  if (has_drop) {
    if (first != 0) opening = "intro";
  } else {
    opening = opening == "groove" ? "break" : "intro";
  }
  // Looking ahead while renaming works because no kind is changed to or from "drop". For example
  // groove, break, drop, groove, drop, break becomes intro, build, drop, build, drop, outro.
  for (std::size_t i = 1; i < sections.size(); ++i) {
    std::string& kind = sections[i].kind;
    if (has_drop && i < first)
      kind = next_is_drop(i) ? "build" : "intro";
    else if (has_drop && i > last)
      kind = "outro";
    else if (kind == "groove")
      kind = next_is_drop(i) ? "build" : "break";
  }
}

// "a" for a run's first section, "z" for its 26th. The alphabet ends there,
// and a mix addresses a marker by its id, so the sections after the 26th
// go on counting from the z: "z2", "z3", ...
std::string run_letter(std::size_t index) {
  if (index < 26) return std::string(1, static_cast<char>('a' + index));
  return "z" + std::to_string(index - 24);
}

}  // namespace

std::vector<double> novelty_curve(std::span<const FeatureRow> rows, std::size_t span) {
  const std::size_t n = rows.size();
  std::vector<double> novelty(n, 0.0);
  for (std::size_t f = 1; f < n; ++f) {
    // Both spans are cut short at the track's ends: with a span of 4, bar 2 compares two bars
    // before it with up to four from it on. Each range holds at least one bar, as f runs from 1 to
    // n - 1.
    const FeatureRow before = mean_row(rows, f >= span ? f - span : 0, f);
    const FeatureRow after = mean_row(rows, f, std::min(n, f + span));
    double squares = 0.0;
    for (std::size_t c = 0; c < before.size(); ++c)
      squares += (after[c] - before[c]) * (after[c] - before[c]);
    novelty[f] = std::sqrt(squares);
  }
  return novelty;
}

float quantile(std::span<const float> values, double p) {
  if (values.empty()) return 0.0f;
  std::vector<float> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end(), float_less);
  // Picks the nearest element without interpolating: four values at p = 0.5 give index 1.5,
  // rounded to 2, the upper of the middle two.
  const double index = std::round(p * static_cast<double>(sorted.size() - 1));
  return sorted[static_cast<std::size_t>(std::clamp(index, 0.0, double(sorted.size() - 1)))];
}

std::vector<std::size_t> section_boundaries(std::span<const double> novelty) {
  const std::size_t n = novelty.size();
  const std::vector<Peak> peaks = novelty_peaks(novelty);
  const std::size_t phase = phrase_phase(peaks, n);
  // Both ends are in from the start, so the gap rule holds against them too and a track under 16
  // bars gets no inner boundary.
  std::vector<std::size_t> boundaries = {0, n};
  // Strongest first, so a weaker peak gives way to a stronger one nearby. With 64 bars and peaks
  // at 32 (0.9), 38 (0.7) and 17 (0.5), the phase is 0: 32 is taken, 38 snaps to 36 and is too
  // close, 17 snaps to 16 and is taken, giving 0, 16, 32, 64.
  for (const Peak& peak : peaks) {
    const std::size_t bar = snapped_bar(peak.bar, phase, n);
    const bool clear = std::all_of(boundaries.begin(), boundaries.end(), [&](std::size_t b) {
      return (bar > b ? bar - b : b - bar) >= kMinSectionGap;
    });
    if (clear) boundaries.push_back(bar);
  }
  std::sort(boundaries.begin(), boundaries.end());
  // An empty curve starts as {0, 0}; this leaves a single 0, which encloses no section.
  boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());
  return boundaries;
}

std::vector<Marker> markers_from_sections(std::vector<BarSection> sections) {
  // Must come before the runs are formed, since renaming can make neighbours alike: a groove and a
  // break after the last drop both become "outro" and share one group.
  rename_sections(sections);
  std::map<std::string, std::size_t> runs_per_kind;
  std::vector<Marker> markers;
  for (std::size_t i = 0; i < sections.size();) {
    // Neighbours of one kind form a group, and letters appear only when it has several sections:
    // drop, drop, break, drop gives drop1a, drop1b, break1, drop2.
    std::size_t run_end = i + 1;
    while (run_end < sections.size() && sections[run_end].kind == sections[i].kind) ++run_end;
    const std::string& kind = sections[i].kind;
    const std::size_t number = ++runs_per_kind[kind];
    const std::string group = (kind == "intro" || kind == "outro") && number == 1
                                  ? kind
                                  : kind + std::to_string(number);
    for (std::size_t j = i; j < run_end; ++j) {
      const std::string id = run_end - i == 1 ? group : group + run_letter(j - i);
      // Bars [16, 32) become 17 and 33: the end is still the first bar after the section, now
      // counted from 1.
      markers.push_back({id, kind, group, static_cast<std::uint32_t>(sections[j].start + 1),
                         static_cast<std::uint32_t>(sections[j].end + 1)});
    }
    i = run_end;
  }
  return markers;
}

std::vector<Marker> find_markers(std::span<const GridCell> bar_cells,
                                 std::span<const BarLevel> bar_levels) {
  // Cells and levels are read by the same bar number further down, so lists of different lengths
  // give no markers.
  if (bar_cells.empty() || bar_cells.size() != bar_levels.size()) return {};
  const std::vector<double> novelty = combined_novelty(bar_cells, bar_levels);
  const std::vector<std::size_t> boundaries = section_boundaries(novelty);
  return markers_from_sections(classify_sections(bar_cells, bar_levels, boundaries));
}

}  // namespace sorvani::analysis
