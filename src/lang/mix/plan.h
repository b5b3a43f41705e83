#pragma once
// The schedule of a checked live set: for every deck, which stretch of its
// track plays when and at what rate (segments), how its controls move and
// which keltra programs and pads run over it, all in set frames (frame 0 is
// the start of set bar 1, at the set's sample rate). The checker builds the
// deck timelines statement by statement with the operations below; a set
// that checks without an error becomes a MixPlan the live mixer plays.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "keltra-dsp/src/chain.h"
#include "keltra-dsp/src/ops.h"
#include "records/analysis.h"

namespace sorvani::mix {

struct Loop {
  double start = 0;   // track seconds
  double length = 0;  // seconds
};

// A stretch of the track that plays.
struct Segment {
  double from = 0;  // first set frame
  double to = 0;    // set frame where it ends (exclusive); +inf while a hold is open
  double pos = 0;   // track second at `from`
  double rate = 1;  // track seconds per set second
  std::optional<Loop> looped;
  bool seamless = false;  // a release going on from where the loop was
};

// One change of a deck control: at once when `from` equals `to`, else a ramp.
struct ControlEvent {
  std::string control;  // gain, low, mid, high, filter
  double from = 0;
  double to = 0;
  double start = 0;  // dB or filter position; -inf is silence
  double end = 0;
  std::size_t order = 0;  // the statement that made it; larger is later
  std::size_t line = 1;
};

// A keltra program or a pad running over a deck.
struct DeckEffect {
  std::string label;  // keltra "FILE" or pad PROGRAM x X y Y
  std::vector<kdsp::OperatorStage> stages;
  std::vector<kdsp::ParamEvent> events;  // frames count from `from`
  double from = 0;
  double to = 0;  // +inf while open
  std::size_t line = 1;
};

// The checker's working form of one accepted deck.
struct DeckState {
  std::string name;
  const Analysis* analysis = nullptr;  // of the deck's track, owned by the caller
  std::size_t track = 0;               // index in the set's track list
  std::vector<Segment> segments;
  std::vector<ControlEvent> controls;
  std::vector<DeckEffect> effects;
  std::optional<std::size_t> open_keltra;  // index into effects
  std::optional<std::size_t> open_pad;     // a pad without a length
  // The names a reference to the track's markers may use, as the remedies
  // list them: made once when the deck is declared.
  std::string marker_names;
  // The first `settled` segments end at or before the frame `settled_at`
  // (the last cut made them so): a cut at or after that frame leaves them
  // as they are and no segment of them plays there, so a deck started
  // again and again is not walked whole at every statement.
  std::size_t settled = 0;
  double settled_at = -std::numeric_limits<double>::infinity();
};

struct PlanDeck {
  std::string id;  // the deck's name
  std::size_t track = 0;
  std::string track_id;
  std::vector<Segment> segments;
  std::vector<ControlEvent> controls;
  std::vector<DeckEffect> effects;
};

struct PlanBlock {
  std::size_t line = 1;  // of `at`
  double frame = 0;      // never below 0
};

struct MixPlan {
  double tempo = 0;  // BPM
  std::uint32_t sample_rate = 0;
  double bar_frames = 0;
  double length = 0;  // the frame at which the set ends
  std::vector<PlanDeck> decks;
  std::vector<PlanBlock> blocks;
};

// The segment playing at frame x, the latest added first; null when none.
const Segment* playing_segment(const DeckState& deck, double x);
// Ends the deck's playback at x: spans across x end there, later ones go.
void cut_segments(DeckState& deck, double x);
// The track second the segment plays at frame x (folded into a loop).
double track_position(const Segment& segment, double x, double sample_rate);
// The track second at which bar `bar` of the track begins.
double bar_second(const Analysis& analysis, double bar);
// The frame at which a segment from `from` at `pos` and `rate` runs out of track.
double play_out_end(const Analysis& analysis, double from, double pos, double rate,
                    double sample_rate);

// A hold never released: the deck (index) and the frame its loop starts.
struct OpenHold {
  std::size_t deck = 0;
  double from = 0;
};

struct CompletedTimelines {
  double length = 0;  // the frame at which the set ends, at least one bar
  std::vector<OpenHold> open_holds;  // the first open loop of each such deck
};

// Closes what is still open at the end of the set: open loops run to the
// end (at least a bar), open effects as long as their deck plays.
CompletedTimelines complete_timelines(std::vector<DeckState>& decks, double bar_frames);

// The level of `control` at `frame` over the changes so far: the latest
// change begun at or before it, interpolated in dB inside a ramp (silence
// counts as -60 dB there); 0 before any change.
double control_level_at(const std::vector<ControlEvent>& events, std::string_view control,
                        double frame);
// The level at `frame` of the change found in force there (its `from` at
// or before it), as control_level_at gives it.
double ramp_level_at(const ControlEvent& change, double frame);

// Closes the deck's running keltra program and/or lengthless pad at x.
void close_open_effects(DeckState& deck, double x, bool keltra, bool pad);

}  // namespace sorvani::mix
