#pragma once
// Matching the record to the stems: how well the stems explain the record
// in their own bars, and, for every record bar past the stems, which
// earlier stem bar it repeats (a best path over candidate source bars, with
// a bonus for continuing a run), cut into repeats and unexplained spans.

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
// from its second entry on (the first, the stems' own last bar, anchors
// it); entry t is record bar first_record_bar + t.
PathRuns path_runs(std::uint64_t first_record_bar, const Path& path);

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
