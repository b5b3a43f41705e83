#pragma once
// A parsed mix program (a live set's set.mix): the set's name and tempo, its
// decks (each plays one whole track of the set) and its `at` blocks, each
// firing at a set bar or when a deck reaches a marker of its track and
// saying what decks do then. The parser checks form only; whether decks,
// tracks and markers exist and values are in range is the checker's work.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/check_report.h"

namespace sorvani::mix {

// `bar 33`: a set bar as written (bars count from 1; not range-checked here).
struct BarAnchor {
  double bar = 0;
};
// `a.drop1`: a marker, or a group of markers, of deck a's track.
struct MarkerAnchor {
  std::string deck;
  std::string marker;
};
using TimeAnchor = std::variant<BarAnchor, MarkerAnchor>;

// A point in the set as the text names it; Resolved to a frame by the
// checker against what the decks play.
struct SetTime {
  TimeAnchor anchor;
  bool end = false;    // the marker reference was followed by `.end`
  double offset = 0;   // bars, signed; beats already divided by four
  std::size_t line = 1;  // of the time's first token
};

struct DeckDecl {
  std::string name;
  std::string file;  // between the quotes, as written
  std::size_t line = 1;
};

enum class SyncKind { none, set_tempo, deck };
struct SyncMode {
  SyncKind kind = SyncKind::none;
  std::string deck;  // for `, sync <deck>`
};

struct Ramp {
  double to = 0;    // a level
  double over = 0;  // bars
};

struct Swap {
  std::string deck;
  std::string control;
  SetTime at;
};

struct StartAction {
  std::string at_deck;
  std::string at_marker;
  SyncMode sync;
};
struct StopAction {};
struct HoldAction {
  std::string at_deck;
  std::string at_marker;
  double bars = 0;
};
struct ReleaseAction {};
struct KeltraAction {
  std::optional<std::string> file;  // absent for `keltra off`
};
struct PadAction {
  std::optional<std::string> program;  // absent for `pad off`
  double x = 0;
  double y = 0;
  std::optional<double> length;  // bars; absent without `for`
};
struct ControlAction {
  std::string control;  // as written
  double value = 0;     // a level; -inf for `-inf`
  std::optional<Ramp> ramp;
  std::optional<Swap> swap;
};

using DeckAction = std::variant<StartAction, StopAction, HoldAction, ReleaseAction, KeltraAction,
                                PadAction, ControlAction>;

struct DeckStatement {
  std::string deck;      // the name written first
  std::size_t line = 1;  // of that name
  DeckAction action;
};

struct AtBlock {
  SetTime time;
  std::vector<DeckStatement> statements;
  std::size_t line = 1;  // of `at`
};

struct TempoLine {
  double bpm = 0;
  std::size_t line = 1;  // of `tempo`
};

struct SetProgram {
  std::optional<std::string> name;  // the last `set` line wins
  std::size_t set_line = 0;         // of the first `set` line; 0 without one
  std::optional<TempoLine> tempo;   // the last `tempo` line wins
  std::vector<DeckDecl> decks;      // every `deck` line, repeats included
  std::vector<AtBlock> blocks;
};

// The program, or the first place the text does not fit the grammar.
using SetParse = std::variant<SetProgram, Diagnostic>;

SetParse parse_set(std::string_view text);

}  // namespace sorvani::mix
