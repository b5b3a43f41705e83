/*
 * Looks up the markers and times a mix program names and gives back bars or set frames, or a
 * diagnostic with a remedy. A marker time goes from the deck's name to the marker's bars, then to
 * a second of the track, and last to the earliest frame at which one of the deck's segments plays
 * that second. The answer depends on the segments the deck holds at the call, so these must be up
 * to date before a time is resolved.
 */
#include "lang/mix/resolve.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "lang/lexer/forms.h"

namespace sorvani::mix {
namespace {

Diagnostic no_marker(const DeckState& deck, std::string_view marker, std::size_t line) {
  return lexer::diag_error("rule:marker",
                          "deck " + deck.name + " has no marker `" + std::string(marker) + "`",
                          "its markers are: " + deck.marker_names, line);
}

// The first frame at which a segment plays track second t; NaN when it
// never does.
double frame_reaching(const Segment& s, double t, double sample_rate) {
  constexpr double kNever = std::numeric_limits<double>::quiet_NaN();
  double d = 0;
  if (!s.looped) {
    // Written as a negation so that a NaN second fails too; the microsecond of slack takes up
    // rounding when the marker is where the segment starts.
    if (!(s.pos - 0.000001 <= t)) return kNever;
    d = t - s.pos;
  } else {
    const double start = s.looped->start;
    const double length = s.looped->length;
    if (!(start - 0.000000001 <= t && t <= start + length + 0.000000001)) return kNever;
    // fmod keeps the sign of t - s.pos, so a marker behind the entry point waits for the next lap:
    // a loop from 10 lasting 4 s, entered at 12, with the marker at 11, gives -1 and then 3 s.
    d = std::fmod(t - s.pos, length);
    if (d < 0) d += std::abs(length);
  }
  // d counts track seconds, so a faster deck gets there sooner: 3 s at rate 1.5 and 48000 Hz is
  // 96000 frames after s.from.
  const double frame = d / s.rate * sample_rate + s.from;
  // Less than one frame past the end still counts. A NaN frame, as from a loop of length 0, fails
  // the comparison and gives kNever.
  return frame < s.to + 1.0 ? frame : kNever;
}

}  // namespace

void DeckTable::add(DeckState deck) {
  // The name and index are taken before the deck is moved into the list. emplace leaves an
  // existing name alone, and the push may move the decks in memory, so a pointer from find must
  // not be kept across an add.
  by_name.emplace(deck.name, decks.size());
  decks.push_back(std::move(deck));
}

const DeckState* DeckTable::find(std::string_view name) const {
  const auto found = by_name.find(std::string(name));
  return found == by_name.end() ? nullptr : &decks[found->second];
}

DeckState* DeckTable::find(std::string_view name) {
  // as_const picks the const overload; without it this would call itself.
  return const_cast<DeckState*>(std::as_const(*this).find(name));
}

std::optional<MarkerBars> find_marker_or_group(const std::vector<Marker>& markers,
                                               std::string_view name) {
  for (const Marker& m : markers)
    if (m.id == name) return MarkerBars{double(m.start_bar), double(m.end_bar)};
  // The start comes from the first member in list order, not from the lowest: members at bars 9 to
  // 17 and 1 to 5 give 9 to 17.
  std::optional<MarkerBars> group;
  for (const Marker& m : markers) {
    if (m.group != name) continue;
    if (!group) {
      group = MarkerBars{double(m.start_bar), double(m.end_bar)};
    } else {
      group->end_bar = std::max(group->end_bar, double(m.end_bar));
    }
  }
  return group;
}

std::vector<std::string> collect_unique_names(const std::vector<Marker>& markers) {
  std::vector<std::string> names;
  // The views point into markers, not into names, whose strings move as it grows.
  std::unordered_set<std::string_view> named;  // every name listed so far
  for (const Marker& m : markers) {
    if (m.group != m.id && named.insert(m.group).second) names.push_back(m.group);
    named.insert(m.id);
    names.push_back(m.id);
  }
  return names;
}

std::string deck_name_list(const std::vector<DeckState>& decks) {
  std::vector<std::string> names;
  names.reserve(decks.size());
  for (const DeckState& deck : decks) names.push_back(deck.name);
  return lexer::name_list(names);
}

std::optional<MarkerBars> marker_bars(const DeckState& deck, std::string_view marker,
                                      std::size_t line, std::vector<Diagnostic>& diagnostics) {
  auto bars = find_marker_or_group(deck.analysis->markers, marker);
  if (!bars) diagnostics.push_back(no_marker(deck, marker, line));
  return bars;
}

std::variant<double, Diagnostic> resolve_set_time(const SetTime& time, const DeckTable& decks,
                                                  double sample_rate, double bar_frames) {
  const double offset = time.offset * bar_frames;
  if (const auto* bar = std::get_if<BarAnchor>(&time.anchor)) {
    // Bar 1 is frame 0: at 96000 frames a bar, bar 5 is frame 384000 before the offset.
    return (bar->bar - 1) * bar_frames + offset;
  }
  const auto& anchor = std::get<MarkerAnchor>(time.anchor);
  const DeckState* deck = decks.find(anchor.deck);
  if (!deck) {
    return lexer::diag_error("rule:deck", "there is no deck " + anchor.deck,
                            "use one of: " + decks.listed, time.line);
  }
  const Analysis& analysis = *deck->analysis;
  const auto bars = find_marker_or_group(analysis.markers, anchor.marker);
  if (!bars) return no_marker(*deck, anchor.marker, time.line);

  const double b = time.end ? bars->end_bar : bars->start_bar;
  const double t = bar_second(analysis, b);
  double first = std::numeric_limits<double>::quiet_NaN();
  for (const Segment& s : deck->segments) {
    const double frame = frame_reaching(s, t, sample_rate);
    // The smallest frame wins, so the segments need not be in order. NaN is tested for because it
    // compares false with everything.
    if (!std::isnan(frame) && (std::isnan(first) || frame < first)) first = frame;
  }
  if (!std::isnan(first)) return first + offset;

  const std::string& d = anchor.deck;
  const std::string& m = anchor.marker;
  const std::string what = time.end ? "the end of " + m : m;
  const std::string remedy =
      deck->segments.empty()
          ? "start " + d + " first, at or before " + m + " (" + d + ": start at " + d + "." + m + ")"
          : "start " + d + " at a marker before " + m + ", or anchor this block on a bar (at bar N)";
  return lexer::diag_error("rule:marker-reached",
                          "deck " + d + " never reaches " + what + " as the set stands", remedy,
                          time.line);
}

bool check_control_value(std::string_view control, std::size_t line, double value,
                         std::vector<Diagnostic>& diagnostics) {
  if (control == "filter") {
    if (std::abs(value) <= 1) return true;
    diagnostics.push_back(lexer::diag_error(
        "rule:control-range",
        "the filter runs from -1 (low-pass) through 0 (open) to 1 (high-pass); " +
            lexer::number_text(value) + " is outside it",
        "write a filter position between -1 and 1", line));
    return false;
  }
  // -inf passes, which lets a control be killed; NaN fails here as it does for the filter.
  if (value <= 6.000000001) return true;
  diagnostics.push_back(lexer::diag_error(
      "rule:control-range",
      std::string(control) + " " + lexer::number_text(value) + " dB boosts more than a deck can (+6 dB)",
      "write at most +6 dB, or -inf to kill", line));
  return false;
}

}  // namespace sorvani::mix
