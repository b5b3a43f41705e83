#pragma once
// Matching the record to the stems: how well the stems explain the record
// in their own bars, and, for every record bar, which stem bar it plays (a
// best path over candidate source bars, with a bonus for continuing a run):
// inside the stems its own bar unless another explains it clearly better,
// past them the one that explains it best, or none; cut into repeats and
// unexplained spans.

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

// Below this median of the own fits the stems do not make the record: it
// is another song's, and no repeat of them is looked for.
inline constexpr double kStemsMakeRecord = 0.3;

// Whether stems whose own fits have this median make the record.
bool stems_make_record(double own_fit_median);

struct MatchResult {
  double own_fit_median = 0.0;
  double explained_threshold = 0.0;
  // The bars the path left to no source; what the report names is what
  // the placed clips leave unexplained (placed_fit.h).
  std::vector<BarSpan> unexplained;
  std::vector<Repeat> repeats;  // merged
};

// The whole matching, with its progress between 0.6 and 0.9. Places the
// repeats' clips and bar entries into the tables.
MatchResult match_record(StemTables& tables, const BarMeasurement& record,
                         const ProgressSink& progress);

}  // namespace sorvani::arrange
