/*
 * Cuts a song into sections and names them, in a chain that read_form runs in order. One level per
 * bar comes first; boundaries then come from the unexplained spans, the stems' end and strong
 * changes in stems or level. Each stretch between boundaries gets a working kind, which is
 * corrected by its place around the drops. Naming has to come last, as numbers and letters follow
 * runs of the final kinds.
 */
#include "daw/arrange/form.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "base/text/text.h"
#include "daw/arrange/fit.h"
#include "records/session.h"

namespace sorvani::arrange {
namespace {

// A change point must lie more than this many bars from each boundary already taken, so 8 is the
// nearest allowed.
constexpr std::uint64_t kNearBoundary = 7;

// One less the shared part of the stems: {0, 1} against {1, 2, 3} shares 1 of 4, giving 0.75. Two
// silent sides count as equal. `b` must be no shorter than `a`.
double stem_distance(const BarFlags& a, const BarFlags& b) {
  std::size_t both = 0, either = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] && b[i]) ++both;
    if (a[i] || b[i]) ++either;
  }
  return either == 0 ? 0.0 : 1.0 - static_cast<double>(both) / static_cast<double>(either);
}

// Compares the mean of bars b to b + 3 with that of the four before, so b must be at least 4 and b
// + 3 inside `l`. A step of 6 dB gives 6 ÷ 12 = 0.5, the cap, which is enough alone to make a
// change point.
double level_change(std::span<const float> l, std::uint64_t b) {
  const float after = l[b] + l[b + 1] + l[b + 2] + l[b + 3];
  const float before = l[b - 4] + l[b - 3] + l[b - 2] + l[b - 1];
  const float quarter = std::fabs(after - before) * 0.25f;
  return std::min(static_cast<double>(quarter) / 12.0, 0.5);
}

bool has_bus(const FormInput& in, const BarFlags& flags, std::string_view bus) {
  for (std::size_t i = 0; i < flags.size() && i < in.tracks.size(); ++i) {
    if (flags[i] && in.tracks[i].bus == bus) return true;
  }
  return false;
}

// Unexplained spans come first and must hold the whole section; form_boundaries cuts at their
// bounds, so no section straddles one. Repeats add no boundaries, so there the first bar decides.
std::string source_of(const FormInput& in, std::uint64_t a, std::uint64_t b) {
  for (const BarSpan& span : in.unexplained) {
    if (span.first <= a && b <= span.second) return "reference";
  }
  for (const Repeat& repeat : in.repeats) {
    if (repeat.record_bars.first <= a && a < repeat.record_bars.second) return "repeat";
  }
  return "stems";
}

bool numbered(std::string_view kind) { return kind != "intro" && kind != "outro" && kind != "end"; }

}  // namespace

std::vector<float> bar_levels(const FormInput& in) {
  std::vector<float> levels(in.song_bars, kNoFramesDb);
  for (std::uint64_t b = 0; b < in.song_bars; ++b) {
    if (in.record) {
      levels[b] = b < in.record->bars.size() ? in.record->bars[b].rms_db : kNoFramesDb;
    } else if (!in.stems.empty()) {
      double power = 0.0;
      for (const BarMeasurement& stem : in.stems) {
        if (b < stem.bars.size()) power += std::pow(10.0, static_cast<double>(stem.bars[b].rms_db) / 10.0);
      }
      // Levels add as powers: two stems at -10 dB give 0.1 + 0.1 = 0.2, about -7 dB. The floor
      // keeps the logarithm finite, at -150 for silence.
      levels[b] = static_cast<float>(10.0 * std::log10(std::max(power, 1e-15)));
    }
  }
  return levels;
}

std::vector<std::uint64_t> form_boundaries(const FormInput& in, std::span<const float> levels) {
  std::vector<std::uint64_t> bounds{0};
  for (const BarSpan& span : in.unexplained) {
    bounds.push_back(span.first);
    bounds.push_back(span.second);
  }
  bounds.push_back(in.stem_bars);
  std::vector<std::pair<double, std::uint64_t>> changes;
  const std::size_t stems = in.tracks.size();
  // Four bars are needed on each side, so a song under 8 bars has no change points.
  for (std::uint64_t b = 4; b + 3 < in.song_bars; ++b) {
    const BarFlags before = stems_sounding_in_bars(in.bar_stems, stems, b - 4, b);
    const BarFlags after = stems_sounding_in_bars(in.bar_stems, stems, b, b + 4);
    changes.emplace_back(stem_distance(before, after) + level_change(levels, b), b);
  }
  // Strongest first, so a change claims its surroundings before weaker ones nearby; on equal
  // scores the earlier bar stays first.
  std::stable_sort(changes.begin(), changes.end(),
                   [](const auto& x, const auto& y) { return total_order_less(y.first, x.first); });
  for (const auto& [score, bar] : changes) {
    if (!(score >= 0.5)) break;
    // `bounds` grows in this loop, so changes already accepted are tested too. The song's end is
    // added afterwards and takes no part.
    const bool clear = std::all_of(bounds.begin(), bounds.end(), [bar = bar](std::uint64_t v) {
      return (v > bar ? v - bar : bar - v) > kNearBoundary;
    });
    if (clear) bounds.push_back(bar);
  }
  bounds.push_back(in.song_bars);
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  return bounds;
}

double loud_level(std::span<const float> levels) {
  std::vector<double> loud;
  for (float v : levels) {
    if (v > -60.0f) loud.push_back(v);
  }
  if (loud.empty()) return -3.0;
  std::sort(loud.begin(), loud.end());
  // With 8 loud bars this reads index 6 of the ascending levels.
  return loud[3 * loud.size() / 4] - 3.0;
}

// `levels` must cover each bar below the last boundary.
std::vector<RawSection> raw_sections(const FormInput& in, std::span<const float> levels,
                                     std::span<const std::uint64_t> boundaries) {
  const double loud = loud_level(levels);
  std::vector<RawSection> sections;
  for (std::size_t k = 0; k + 1 < boundaries.size(); ++k) {
    const std::uint64_t a = boundaries[k], b = boundaries[k + 1];
    if (a >= b) continue;
    double sum = 0.0;
    for (std::uint64_t bar = a; bar < b; ++bar) sum += levels[bar];
    const double mean = sum / static_cast<double>(b - a);
    const BarFlags sounding = stems_sounding_in_bars(in.bar_stems, in.tracks.size(), a, b);
    std::string kind;
    // Level decides before stems do, so a stretch this quiet is "end" wherever it lies and
    // whatever is flagged as sounding.
    if (mean < -60.0) {
      kind = "end";
    } else if (has_bus(in, sounding, "bass")) {
      // A drop needs bass as well as level; drums without bass give a groove however loud.
      kind = mean >= loud ? "drop" : "groove";
    } else if (has_bus(in, sounding, "drums")) {
      kind = "groove";
    } else {
      kind = "break";
    }
    sections.push_back(RawSection{std::move(kind), source_of(in, a, b), a, b});
  }
  return sections;
}

// Drops are never changed, so next_is_drop can look ahead while kinds are rewritten, and no
// "groove" is left at the end. For example groove, groove, drop, groove, break, groove, drop,
// groove becomes intro, build, drop, break, break, build, drop, outro.
void relabel_sections(std::vector<RawSection>& s) {
  std::optional<std::size_t> first, last;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i].kind == "drop") {
      if (!first) first = i;
      last = i;
    }
  }
  const auto next_is_drop = [&](std::size_t i) { return i + 1 < s.size() && s[i + 1].kind == "drop"; };
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::string& kind = s[i].kind;
    // An opening before the first drop is an intro even when the drop follows at once, never a
    // build.
    if (i == 0 && first && *first > 0) {
      kind = "intro";
    } else if (i == 0 && !first) {
      if (kind == "groove") kind = "break";
    } else if (i >= 1 && first && i < *first) {
      kind = next_is_drop(i) ? "build" : "intro";
    } else if (last && i > *last) {
      if (kind != "end") kind = "outro";
    } else if (i >= 1) {
      if (kind == "groove") kind = next_is_drop(i) ? "build" : "break";
    }
  }
}

// drop, drop, break, drop becomes "drop 1a", "drop 1b", "break 1", "drop 2". A lone intro, outro
// or end stays bare; a run of them counts from 1.
std::vector<Section> name_sections(std::span<const RawSection> sections) {
  std::vector<Section> named;
  std::map<std::string, unsigned, std::less<>> counts;
  std::size_t i = 0;
  while (i < sections.size()) {
    std::size_t end = i;
    while (end < sections.size() && sections[end].kind == sections[i].kind) ++end;
    const std::string& kind = sections[i].kind;
    // Counts runs, not sections, so the sections of one run share the number and differ by letter.
    const unsigned number = ++counts[kind];
    const std::size_t run = end - i;
    for (std::size_t j = 0; j < run; ++j) {
      std::string name = kind;
      if (run == 1) {
        if (numbered(kind)) name += " " + std::to_string(number);
      } else if (numbered(kind)) {
        name += " " + std::to_string(number) + static_cast<char>('a' + std::min<std::size_t>(j, 25));
      } else {
        name += " " + std::to_string(j + 1);
      }
      const RawSection& raw = sections[i + j];
      named.push_back(Section{text::slugify(name), name, kind,
                              static_cast<std::uint32_t>(raw.start_bar),
                              static_cast<std::uint32_t>(raw.end_bar), raw.source});
    }
    i = end;
  }
  return named;
}

std::vector<Section> read_form(const FormInput& in) {
  const std::vector<float> levels = bar_levels(in);
  const std::vector<std::uint64_t> bounds = form_boundaries(in, levels);
  std::vector<RawSection> sections = raw_sections(in, levels, bounds);
  relabel_sections(sections);
  return name_sections(sections);
}

}  // namespace sorvani::arrange
