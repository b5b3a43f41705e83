#pragma once
// Turning a mix program's references into numbers: markers (or groups of
// markers) of a deck's track, times resolved to set frames against what the
// decks play so far, and the range rule of control values. Failures are
// error diagnostics whose remedies name what the producer can write instead.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// The set's decks as the checker declares them: found by name without a
// walk through all of them, and listed once for the remedies that name
// them.
struct DeckTable {
  std::vector<DeckState> decks;
  std::unordered_map<std::string, std::size_t> by_name;
  std::string listed;  // deck_name_list of the decks, once they are all declared

  // A deck under a name not yet taken.
  void add(DeckState deck);
  const DeckState* find(std::string_view name) const;
  DeckState* find(std::string_view name);
};

// A marker by id, else a group: its first member's start to the furthest end.
std::optional<MarkerBars> find_marker_or_group(const std::vector<Marker>& markers,
                                               std::string_view name);
// The names a reference may use: each group once before its first member,
// then every id (a repeated id twice).
std::vector<std::string> collect_unique_names(const std::vector<Marker>& markers);
// The decks' names in order, joined by ", " and cut as remedies cut lists.
std::string deck_name_list(const std::vector<DeckState>& decks);

// The marker's bars in the deck's track; nothing, with a "rule:marker"
// error appended, when the track has no such marker or group.
std::optional<MarkerBars> marker_bars(const DeckState& deck, std::string_view marker,
                                      std::size_t line, std::vector<Diagnostic>& diagnostics);

// The set frame of a time: a bar directly, a marker at the first moment the
// deck, as the blocks above have it playing, reaches it.
std::variant<double, Diagnostic> resolve_set_time(const SetTime& time, const DeckTable& decks,
                                                  double sample_rate, double bar_frames);

// The filter runs from -1 to 1; the other controls allow at most +6 dB.
// False, with a "rule:control-range" error appended, for anything else.
bool check_control_value(std::string_view control, std::size_t line, double value,
                         std::vector<Diagnostic>& diagnostics);

}  // namespace sorvani::mix
