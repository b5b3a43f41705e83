#pragma once
// Matching the record to the stems: how well the stems explain the record
// in their own bars, and, for every record bar, which stem bar it plays (a
// best path over candidate source bars, with a bonus for continuing a run):
// inside the stems its own bar unless another explains it clearly better,
// past them the one that explains it best, or none; cut into repeats and
// unexplained spans.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "daw/arrange/measure.h"
#include "daw/arrange/progress.h"
#include "daw/arrange/repeats.h"
#include "records/arrangement.h"

namespace sorvani::arrange {

class LikenessFits;

// The worth of continuing a run of consecutive source bars.
inline constexpr double kContinuityBonus = 0.05;

// One possible source of a record bar: the stems `lag` frames earlier
// than the record bar (record frame f plays stem frame f − lag), whose
// grid bar nearest to the record bar's source is `source`.
struct Candidate {
  std::uint64_t source = 0;
  double fit = 0.0;
  std::int64_t lag = 0;
};

// Two lags this close are one: the frames an editor's snapping and the
// rounding of bar lines put between the pieces of one edit.
inline constexpr std::int64_t kSameLag = 24;

// Per record bar: the source it plays, or none (unexplained).
using Path = std::vector<std::optional<Candidate>>;

// The best path over the record bars' candidates, leaving a bar
// unexplained being worth `threshold`. A candidate continues one of the
// bar before when it plays the stems at the same lag.
Path best_path(const std::vector<std::vector<Candidate>>& candidates, double threshold);
// The same with a worth of its own for leaving each bar unexplained.
Path best_path(const std::vector<std::vector<Candidate>>& candidates, std::span<const double> thresholds);

struct PathRuns {
  std::vector<BarSpan> unexplained;
  std::vector<RepeatRun> runs;
};

// The path's unexplained stretches and runs of bars played at one lag,
// from entry `from` on (those before it only anchor the path: past the
// stems, the stems' own last bar); entry t is record bar first_record_bar
// + t. A run takes the lag of its first bar.
PathRuns path_runs(std::uint64_t first_record_bar, const Path& path, std::size_t from = 1);

// Below this median of the own fits the stems do not make the record: it
// is another song's, and no repeat of them is looked for.
inline constexpr double kStemsMakeRecord = 0.3;

// Whether stems whose own fits have this median make the record.
bool stems_make_record(double own_fit_median);

// Whether the matching found the stems to make the record (with too few
// own bars, by the fits of its bars' best sources), and so looked for
// repeats: the threshold it left says so.
bool stems_made_record(const Arrangement& arrangement);

struct MatchResult {
  double own_fit_median = 0.0;
  double explained_threshold = 0.0;
  // The bars the path left to no source; what the report names is what
  // the placed clips leave unexplained (placed_fit.h).
  std::vector<BarSpan> unexplained;
  std::vector<Repeat> repeats;  // merged
  // The record bars that do not cancel against the stems (mastered, or
  // rendered again): matched by how they sound, not sample for sample.
  std::vector<BarSpan> likeness;
  // Of those, the bars whose source is not clearly better than another
  // that plays other music.
  std::vector<BarSpan> uncertain;
  // Per record bar, whether it is matched by likeness, and the fits that
  // judge such bars (none when no bar is); they read the tables the
  // matching was given.
  BarFlags by_likeness;
  std::shared_ptr<const LikenessFits> likeness_fits;
};

// The whole matching, with its progress between 0.6 and 0.9. Places the
// repeats' clips and bar entries into the tables.
MatchResult match_record(StemTables& tables, const BarMeasurement& record,
                         const ProgressSink& progress);

}  // namespace sorvani::arrange
