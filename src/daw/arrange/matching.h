#pragma once
// Matching the record to the stems: how well the stems explain the record
// in their own bars, and, for every record bar past the stems and every bar
// inside them that its own bar explains worse than leaving it unexplained
// would, which stem bar it repeats (a best path over candidate source bars,
// with a bonus for continuing a run), cut into repeats and unexplained
// spans.

#include <cstdint>
#include <optional>
#include <vector>

#include "daw/arrange/measure.h"
#include "daw/arrange/progress.h"
#include "daw/arrange/repeats.h"
#include "records/arrangement.h"

namespace sorvani::arrange {

// The worth of continuing a run of consecutive source bars.
inline constexpr double kContinuityBonus = 0.05;

// One possible source of a record bar.
struct Candidate {
  std::uint64_t source = 0;
  double fit = 0.0;
};

// Per record bar: the source bar it repeats, or none (unexplained).
using Path = std::vector<std::optional<std::uint64_t>>;

// The best path over the record bars' candidates, leaving a bar
// unexplained being worth `threshold`.
Path best_path(const std::vector<std::vector<Candidate>>& candidates, double threshold);

struct PathRuns {
  std::vector<BarSpan> unexplained;
  std::vector<RepeatRun> runs;
};

// The path's unexplained stretches and runs of consecutive source bars,
// from entry `from` on (those before it only anchor the path: past the
// stems, the stems' own last bar); entry t is record bar first_record_bar
// + t.
PathRuns path_runs(std::uint64_t first_record_bar, const Path& path, std::size_t from = 1);

// Record bars [first, end) that one best path covers; when anchored, bar
// `first` is a bar the stems explain themselves, which only anchors it.
struct MatchedStretch {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  bool anchored = true;
};

// The stretches to match, in record order: each run of bars inside the
// stems flagged in `diverging` (the bars where the record plays something
// else), anchored on the bar before it, then the bars past the stems,
// anchored on the stems' last bar, or on the bar before a run of flagged
// bars that reaches it. With no bar flagged, that last stretch alone.
std::vector<MatchedStretch> matched_stretches(const BarFlags& diverging, std::uint64_t stem_bars,
                                              std::uint64_t song_bars);

struct MatchResult {
  double own_fit_median = 0.0;
  double explained_threshold = 0.0;
  std::vector<BarSpan> unexplained;
  std::vector<Repeat> repeats;  // merged
};

// The whole matching, with its progress between 0.6 and 0.9. Places the
// repeats' clips and bar entries into the tables.
MatchResult match_record(StemTables& tables, const BarMeasurement& record,
                         const ProgressSink& progress);

}  // namespace sorvani::arrange
