#include "daw/arrange/alignment.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daw/arrange/likeness.h"
#include "daw/arrange/mid_audio.h"
#include "daw/arrange/switch_scan.h"
#include "records/session.h"

namespace sorvani::arrange {
namespace {

// A switch off the bar line must lower the residual by more than this
// share of the record's energy around it; else the bar line stands, as
// for a record edited on the grid.
constexpr double kClearSwitch = 1e-3;
// The frames either side of a run's bar-line shift that its exact shift is
// looked for in: an editor snaps each piece to a frame of its own grid,
// which lies a frame or two off the arrangement's, and a few frames off
// would not cancel.
constexpr std::int64_t kShiftReach = 24;
// The frames of the record the exact shift is judged on.
constexpr std::size_t kShiftWindow = 8192;
// The bars from a run's start in which the stems its verdicts left out are
// looked for: enough for a tail and for a stem a master's equaliser hid
// from the verdicts, few enough that the audio read stays short.
constexpr double kHeldBars = 16.0;
// The share of a bar either side of a switch found on the decimated
// signals that the audio is read in to settle it: where the two sides
// sound alike around the switch, the decimated signals keep the bar line.
constexpr double kSwitchReach = 0.5;
// The bars from a run's start its exact lag is looked for in.
constexpr std::uint64_t kExactLagBars = 4;

double at(Signal s, std::int64_t k) {
  return k >= 0 && static_cast<std::uint64_t>(k) < s.size() ? static_cast<double>(s[k]) : 0.0;
}

// What the arranged session plays around an edge, block by block: the
// stems' own sum, or a repeat's placed stems read `shift` frames earlier.
struct Side {
  const std::vector<std::size_t>* placed = nullptr;  // none: the stems' own sound
  std::int64_t shift = 0;
};

double played(const StemTables& t, const Side& side, std::int64_t k) {
  if (!side.placed) return at(t.stem_mix, k);
  // Between blocks, as the shift seldom falls on one.
  const double p = static_cast<double>(k) - static_cast<double>(side.shift) / 16.0;
  const double q = std::floor(p);
  const double f = p - q;
  const auto i = static_cast<std::int64_t>(q);
  double sum = 0.0;
  for (std::size_t stem : *side.placed) {
    sum += (1.0 - f) * at(t.signals[stem], i) + f * at(t.signals[stem], i + 1);
  }
  return sum;
}

std::int64_t run_shift(const RepeatRun& run, double bar_frames) { return grid_edges(run, bar_frames).shift; }

// How well the placed stems' sum, read `shift` + delta frames earlier,
// cancels the record in the window around record frame `centre`, for
// every delta within kShiftReach: the residual's energy per delta, and
// the record's.
struct ShiftResiduals {
  double energy = 0.0;
  std::vector<double> residual;  // per delta, from the least
};

std::optional<ShiftResiduals> shift_residuals(const StemTables& t, std::span<const std::size_t> placed,
                                              std::int64_t shift, std::uint64_t centre, std::size_t window,
                                              MidReader& audio, std::int64_t reach = kShiftReach) {
  if (t.record_file.empty() || placed.empty()) return std::nullopt;
  const std::int64_t from = static_cast<std::int64_t>(centre) - static_cast<std::int64_t>(window / 2);
  if (from < 0) return std::nullopt;
  std::vector<double> record(window, 0.0);
  audio.add(std::string(t.record_file), t.record_offset, from, record);
  const std::size_t span = window + 2 * static_cast<std::size_t>(kShiftReach);
  std::vector<double> sum(span, 0.0);
  for (std::size_t stem : placed) {
    const Track& track = t.tracks[stem];
    audio.add(track.file, track.offset, from - shift - kShiftReach, sum);
  }
  ShiftResiduals out;
  for (double v : record) out.energy += v * v;
  if (!(out.energy > 0.0)) return std::nullopt;
  for (std::int64_t delta = -reach; delta <= reach; ++delta) {
    double r = 0.0;
    const auto base = static_cast<std::size_t>(kShiftReach - delta);
    for (std::size_t i = 0; i < window; ++i) {
      const double d = record[i] - sum[base + i];
      r += d * d;
    }
    out.residual.push_back(r);
  }
  return out;
}

// The shift, within kShiftReach frames of `shift`, at which the placed
// stems' sum read that many frames earlier cancels the record best in the
// window around record frame `centre`; `shift` itself unless another
// cancels it clearly better (a record that was not edited from the stems'
// sum cancels nowhere, and keeps its bar lines).
std::optional<std::int64_t> exact_shift(const StemTables& t, std::span<const std::size_t> placed,
                                        std::int64_t shift, std::uint64_t centre) {
  MidReader audio;
  const std::optional<ShiftResiduals> found = shift_residuals(t, placed, shift, centre, kShiftWindow, audio);
  if (!found) return std::nullopt;
  const std::vector<double>& residual = found->residual;
  const auto middle = static_cast<std::size_t>(kShiftReach);
  std::size_t best = middle;
  for (std::size_t k = 0; k < residual.size(); ++k) {
    if (residual[k] < residual[best]) best = k;
  }
  // Cancelling: the shift leaves a hundredth of the record or less, and
  // far less than any other shift near it does.
  if (residual[best] > 1e-2 * found->energy) return std::nullopt;
  for (std::size_t k = 0; k < residual.size(); ++k) {
    if (k != best && residual[k] < 4.0 * residual[best]) return std::nullopt;
  }
  return shift + static_cast<std::int64_t>(best) - kShiftReach;
}

// The frame in [from, to) at which the record leaves the `before_stems`
// read `a` frames earlier for the `after_stems` read `b` frames earlier, on
// the audio itself: where the two sides sound alike (the same passage
// edited a frame or two apart, or notes that start alike), the decimated
// signals cannot tell them apart.
// The sum of the stems' mid signals over song frames [at, at + n), each
// read `shift` frames earlier.
std::vector<double> stems_sum(const StemTables& t, std::span<const std::size_t> stems, std::int64_t shift,
                              std::int64_t at, std::size_t n) {
  std::vector<double> sum(n, 0.0);
  for (std::size_t stem : stems) {
    const Track& track = t.tracks[stem];
    const std::vector<double> x = read_mid(track.file, track.offset, at - shift, n);
    for (std::size_t i = 0; i < n; ++i) sum[i] += x[i];
  }
  return sum;
}

std::uint64_t exact_switch(const StemTables& t, std::span<const std::size_t> before_stems, std::int64_t a,
                           std::span<const std::size_t> after_stems, std::int64_t b, std::uint64_t from,
                           std::uint64_t to) {
  if (to <= from) return from;
  const auto n = static_cast<std::size_t>(to - from);
  const auto at = static_cast<std::int64_t>(from);
  const std::vector<double> record = read_mid(std::string(t.record_file), t.record_offset, at, n);
  const std::vector<double> before = stems_sum(t, before_stems, a, at, n);
  const std::vector<double> after = stems_sum(t, after_stems, b, at, n);
  std::vector<double> tail(n + 1, 0.0);
  for (std::size_t i = n; i-- > 0;) {
    const double d = record[i] - after[i];
    tail[i] = tail[i + 1] + d * d;
  }
  double head = 0.0, best = tail[0];
  std::size_t best_i = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = record[i] - before[i];
    head += d * d;
    if (head + tail[i + 1] < best) {
      best = head + tail[i + 1];
      best_i = i + 1;
    }
  }
  return from + best_i;
}

// The frame at which the record leaves `before` for `after` near the line
// of `bar`; with `last`, the record's blocks end at the line.
std::uint64_t switch_frame(const StemTables& t, std::uint64_t bar, const Side& before, const Side& after,
                           bool last) {
  const std::uint64_t line = round_frame(static_cast<double>(bar) * t.bar_frames);
  const auto g = static_cast<std::int64_t>(round_frame(static_cast<double>(bar) * t.bar_frames * 0.0625));
  // The record may switch anywhere in the bars either side of the line.
  const auto reach = static_cast<std::int64_t>(round_frame(std::floor(t.bar_frames / 16.0)));
  const std::int64_t from = std::max<std::int64_t>(g - reach, 0);
  const std::int64_t to = last ? g : g + reach;
  if (to <= from) return line;
  // cost(e): the residual of `before` up to block e and of `after` from it.
  const auto residual = [&](const Side& side) {
    return [&, side](std::size_t i) {
      const std::int64_t k = from + static_cast<std::int64_t>(i);
      const double r = at(t.record, k) - played(t, side, k);
      return r * r;
    };
  };
  const auto energy = [&](std::size_t i) {
    const double x = at(t.record, from + static_cast<std::int64_t>(i));
    return x * x;
  };
  const auto n = static_cast<std::size_t>(to - from);
  const auto line_at = static_cast<std::size_t>(g - from);
  const std::size_t best = least_switch(n, line_at, kClearSwitch, residual(before), residual(after), energy);
  if (best == line_at) return line;
  return static_cast<std::uint64_t>(from + static_cast<std::int64_t>(best)) * 16;
}

// The stems, ascending, heard in the stem bars a run's source frames
// touch: all the record can hold there, tails included.
std::vector<std::size_t> heard_in_run_source(const StemTables& t, const RepeatRun& run) {
  const std::span<const BarFlags> heard = t.audible.empty() ? t.sounding : t.audible;
  const auto [first, end] = touched_source_bars(run, t.bar_frames);
  std::vector<std::size_t> stems;
  for (std::size_t stem = 0; stem < heard.size() && stem < t.tracks.size(); ++stem) {
    for (std::uint64_t bar = first; bar < end && bar < heard[stem].size(); ++bar) {
      if (heard[stem][bar]) {
        stems.push_back(stem);
        break;
      }
    }
  }
  return stems;
}

bool heard_in_source(const StemTables& t, std::size_t stem, const RepeatRun& run) {
  if (stem >= t.audible.size()) return false;
  for (std::uint64_t i = 0; i < run.length; ++i) {
    const std::uint64_t bar = run.source + i;
    if (bar < t.audible[stem].size() && t.audible[stem][bar]) return true;
  }
  return false;
}

}  // namespace

std::vector<std::size_t> stems_the_record_holds(const RepeatRun& run, const RunEdges& edges,
                                                std::span<const std::size_t> placed, const StemTables& t) {
  std::vector<std::size_t> more;
  std::vector<std::size_t> candidates;
  for (std::size_t stem = 0; stem < t.signals.size() && stem < t.tracks.size(); ++stem) {
    if (std::find(placed.begin(), placed.end(), stem) == placed.end() && heard_in_source(t, stem, run)) {
      candidates.push_back(stem);
    }
  }
  if (candidates.empty() || t.record_file.empty() || matched_by_likeness(run, t)) return more;
  // Judged on the audio itself, from the run's start, where the tails of
  // the bars before its source lie: on the decimated signals, a shift that
  // is not a whole block blurs the loud stems more than a tail weighs.
  const std::uint64_t to =
      std::min(edges.end, edges.start + round_frame(kHeldBars * t.bar_frames));
  if (to <= edges.start) return more;
  const auto n = static_cast<std::size_t>(to - edges.start);
  const auto from = static_cast<std::int64_t>(edges.start);
  std::vector<double> left = read_mid(std::string(t.record_file), t.record_offset, from, n);
  for (std::size_t stem : placed) {
    const std::vector<double> mid = read_mid(t.tracks[stem].file, t.tracks[stem].offset, from - edges.shift, n);
    for (std::size_t i = 0; i < n; ++i) left[i] -= mid[i];
  }
  for (std::size_t stem : candidates) {
    const std::vector<double> mid = read_mid(t.tracks[stem].file, t.tracks[stem].offset, from - edges.shift, n);
    double products = 0.0, energy = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      products += left[i] * mid[i];
      energy += mid[i] * mid[i];
    }
    if (energy > 0.0 && products >= 0.75 * energy) more.push_back(stem);
  }
  return more;
}

bool cancels_near(const StemTables& t, std::span<const std::size_t> stems, std::int64_t lag, std::uint64_t centre,
                  MidReader& audio) {
  // A lag on the record's own frame cancels without the others near it.
  if (const std::optional<ShiftResiduals> at = shift_residuals(t, stems, lag, centre, kProbeFrames, audio, 0)) {
    if (at->residual.front() <= kCancelled * at->energy) return true;
  }
  const std::optional<ShiftResiduals> found = shift_residuals(t, stems, lag, centre, kProbeFrames, audio);
  if (!found) return false;
  const double best = *std::min_element(found->residual.begin(), found->residual.end());
  return best <= kCancelled * found->energy;
}

RepeatRun exact_lag(const RepeatRun& run, const StemTables& t) {
  if (!run.lag) return run;
  const std::vector<std::size_t> stems = heard_in_run_source(t, run);
  // The run's first bar may hold the switch into it.
  for (std::uint64_t i = run.length > 1 ? 1 : 0; i < run.length && i < kExactLagBars; ++i) {
    const std::uint64_t centre = round_frame((static_cast<double>(run.record + i) + 0.5) * t.bar_frames);
    if (const std::optional<std::int64_t> lag = exact_shift(t, stems, *run.lag, centre)) {
      RepeatRun exact = run;
      exact.lag = *lag;
      return exact;
    }
  }
  return run;
}

RepeatRun best_neighbour_source(const RepeatRun& run, const StemTables& t) {
  const std::uint64_t sources = t.stem_bars >= 1 ? t.stem_bars - 1 : 0;
  RepeatRun best = run;
  double best_fit = repeat_fit(run, t);
  for (const std::int64_t step : {-1, 1}) {
    if (step < 0 && run.source == 0) continue;
    RepeatRun moved = run;
    moved.source = static_cast<std::uint64_t>(static_cast<std::int64_t>(run.source) + step);
    moved.lag.reset();
    // Sources end before the stems' last bar, and a bar inside the stems
    // whose own bar was found wanting does not repeat itself.
    if (moved.source + moved.length > sources || moved.source == moved.record) continue;
    const double fit = repeat_fit(moved, t);
    if (fit > best_fit) {
      best_fit = fit;
      best = moved;
    }
  }
  return best;
}

namespace {

// A switch the decimated signals found, settled on the audio within a few
// blocks of it; as found without the record's file.
std::uint64_t near_exact(const StemTables& t, std::span<const std::size_t> before, std::int64_t a,
                         std::span<const std::size_t> after, std::int64_t b, std::uint64_t found) {
  if (t.record_file.empty()) return found;
  const std::uint64_t reach = round_frame(kSwitchReach * t.bar_frames);
  return exact_switch(t, before, a, after, b, found > reach ? found - reach : 0, found + reach);
}

}  // namespace

std::vector<ShiftedRun> split_by_shift(const RepeatRun& run, std::span<const std::size_t> placed,
                                       const StemTables& t) {
  const std::int64_t grid = run_shift(run, t.bar_frames);
  // A record that does not cancel against the stems tells no shift finer
  // than the run's.
  if (matched_by_likeness(run, t)) return {ShiftedRun{run, grid}};
  // Each bar's shift is what cancels the record there: the sum of every
  // stem heard in the source (the verdicts may leave out a stem the record
  // holds, a tail), else of the placed ones (a stem the producer left out).
  const std::vector<std::size_t> heard = heard_in_run_source(t, run);
  std::vector<std::optional<std::int64_t>> found(run.length);
  for (std::uint64_t i = 0; i < run.length; ++i) {
    const std::uint64_t centre = round_frame((static_cast<double>(run.record + i) + 0.5) * t.bar_frames);
    found[i] = exact_shift(t, heard, grid, centre);
    if (!found[i]) found[i] = exact_shift(t, placed, grid, centre);
  }
  // A bar that tells no shift of its own (silent, or where the record
  // switches) takes the one before it, the first ones the first told.
  std::optional<std::int64_t> told;
  for (const auto& f : found) {
    if (f && !told) told = f;
  }
  std::vector<std::int64_t> shifts(run.length, told.value_or(grid));
  for (std::uint64_t i = 0; i < run.length; ++i) {
    if (found[i]) {
      shifts[i] = *found[i];
    } else if (i > 0) {
      shifts[i] = shifts[i - 1];
    }
  }
  std::vector<ShiftedRun> parts;
  for (std::uint64_t i = 0; i < run.length; ++i) {
    if (i > 0 && shifts[i] == shifts[i - 1]) {
      ++parts.back().run.length;
      continue;
    }
    parts.push_back(ShiftedRun{RepeatRun{run.record + i, run.source + i, 1, run.lag}, shifts[i]});
  }
  return parts;
}

std::vector<RunEdges> repeat_edges(std::span<const RepeatRun> runs,
                                   std::span<const std::vector<std::size_t>> placed,
                                   const StemTables& t) {
  std::vector<std::int64_t> shifts;
  for (std::size_t j = 0; j < runs.size(); ++j) {
    const RepeatRun& run = runs[j];
    const std::int64_t grid = run_shift(run, t.bar_frames);
    const std::uint64_t centre =
        round_frame((static_cast<double>(run.record) + 0.5 * static_cast<double>(run.length)) * t.bar_frames);
    shifts.push_back(exact_shift(t, placed[j], grid, centre).value_or(grid));
  }
  return repeat_edges(runs, placed, shifts, t);
}

std::vector<RunEdges> repeat_edges(std::span<const RepeatRun> runs,
                                   std::span<const std::vector<std::size_t>> placed,
                                   std::span<const std::int64_t> shifts, const StemTables& t) {
  std::vector<RunEdges> edges;
  edges.reserve(runs.size());
  const Side own;
  std::vector<std::size_t> all;
  for (std::size_t stem = 0; stem < t.signals.size() && stem < t.tracks.size(); ++stem) all.push_back(stem);
  for (std::size_t j = 0; j < runs.size(); ++j) {
    const RepeatRun& run = runs[j];
    const Side side{&placed[j], shifts[j]};
    RunEdges e;
    e.shift = shifts[j];
    const bool follows = j > 0 && runs[j - 1].record + runs[j - 1].length == run.record;
    const std::uint64_t end_bar = run.record + run.length;
    const bool last = end_bar >= t.song_bars;
    const bool next_follows = j + 1 < runs.size() && runs[j + 1].record == end_bar;
    if (matched_by_likeness(run, t) || (next_follows && matched_by_likeness(runs[j + 1], t))) {
      // A record that does not cancel against the stems tells its switches
      // by how it sounds.
      const LikenessSide alike{placed[j], shifts[j]};
      const LikenessSide own_alike{all, 0};
      e.start = follows ? edges[j - 1].end : t.likeness->switch_frame(run.record, own_alike, alike, false);
      const std::uint64_t line = round_frame(static_cast<double>(end_bar) * t.bar_frames);
      if (next_follows) {
        e.end = t.likeness->switch_frame(end_bar, alike, LikenessSide{placed[j + 1], shifts[j + 1]}, false);
      } else {
        e.end = t.likeness->switch_frame(end_bar, alike, own_alike, last);
        if (last && e.end == line) e.end = std::max(e.end, t.record_end);
      }
      e.end = std::max(e.end, e.start);
      edges.push_back(e);
      continue;
    }
    e.start = follows ? edges[j - 1].end : near_exact(t, all, 0, placed[j], shifts[j], switch_frame(t, run.record, own, side, false));
    if (next_follows) {
      if (placed[j + 1] == placed[j] && runs[j + 1].source == run.source + run.length && !t.record_file.empty()) {
        // The same passage, edited a frame or two apart.
        const std::uint64_t line = round_frame(static_cast<double>(end_bar) * t.bar_frames);
        const auto bar = round_frame(t.bar_frames);
        e.end = exact_switch(t, placed[j], shifts[j], placed[j], shifts[j + 1],
                             std::max(e.start, line > bar ? line - bar : 0), line + bar);
      } else {
        const Side next{&placed[j + 1], shifts[j + 1]};
        e.end = near_exact(t, placed[j], shifts[j], placed[j + 1], shifts[j + 1],
                           switch_frame(t, end_bar, side, next, false));
      }
    } else {
      const std::uint64_t line = round_frame(static_cast<double>(end_bar) * t.bar_frames);
      e.end = switch_frame(t, end_bar, side, own, last);
      if (!last) {
        e.end = near_exact(t, placed[j], shifts[j], all, 0, e.end);
      } else if (e.end != line && !t.record_file.empty()) {
        // In the song's last bar the stems' own sound is their tails, and
        // a run's source fades alike: the audio tells whether the record
        // leaves the run before its end.
        const std::uint64_t reach = round_frame(kSwitchReach * t.bar_frames);
        const std::uint64_t to = std::min(e.end + reach, t.record_end);
        const std::uint64_t from = e.end > reach ? e.end - reach : 0;
        const std::uint64_t settled = exact_switch(t, placed[j], shifts[j], all, 0, from, to);
        e.end = settled >= to ? line : settled;
      }
      // The record's last part bar was never measured: the run plays on.
      if (last && e.end == line) e.end = std::max(e.end, t.record_end);
    }
    e.end = std::max(e.end, e.start);
    edges.push_back(e);
  }
  return edges;
}

}  // namespace sorvani::arrange
