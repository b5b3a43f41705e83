#pragma once
// Turning a mix program's references into numbers: markers (or groups of
// markers) of a deck's track, times resolved to set frames against what the
// decks play so far, and the range rule of control values. Failures are
// error diagnostics whose remedies name what the producer can write instead.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lang/mix/plan.h"
#include "lang/mix/program.h"
#include "records/analysis.h"
#include "records/check_report.h"

namespace sorvani::mix {

struct MarkerBars {
  double start_bar = 0;
  double end_bar = 0;
};

// A marker by id, else a group: its first member's start to the furthest end.
std::optional<MarkerBars> find_marker_or_group(const std::vector<Marker>& markers,
                                               std::string_view name);
// The names a reference may use: each group once before its first member,
// then every id (a repeated id twice).
std::vector<std::string> collect_unique_names(const std::vector<Marker>& markers);
// The decks' names in order, joined by ", ".
std::string deck_name_list(const std::vector<DeckState>& decks);

// The marker's bars in the deck's track; nothing, with a "rule:marker"
// error appended, when the track has no such marker or group.
std::optional<MarkerBars> marker_bars(const DeckState& deck, std::string_view marker,
                                      std::size_t line, std::vector<Diagnostic>& diagnostics);

// The set frame of a time: a bar directly, a marker at the first moment the
// deck, as the blocks above have it playing, reaches it.
std::variant<double, Diagnostic> resolve_set_time(const SetTime& time,
                                                  const std::vector<DeckState>& decks,
                                                  double sample_rate, double bar_frames);

// The filter runs from -1 to 1; the other controls allow at most +6 dB.
// False, with a "rule:control-range" error appended, for anything else.
bool check_control_value(std::string_view control, std::size_t line, double value,
                         std::vector<Diagnostic>& diagnostics);

}  // namespace sorvani::mix
