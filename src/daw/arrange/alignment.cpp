#include "daw/arrange/alignment.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace sorvani::arrange {
namespace {

// A switch off the bar line must lower the residual by more than this
// share of the record's energy around it; else the bar line stands, as
// for a record edited on the grid.
constexpr double kClearSwitch = 1e-3;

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

std::int64_t run_shift(const RepeatRun& run, double bar_frames) {
  return static_cast<std::int64_t>(round_frame(static_cast<double>(run.record) * bar_frames)) -
         static_cast<std::int64_t>(round_frame(static_cast<double>(run.source) * bar_frames));
}

// The frame at which the record leaves `before` for `after` near the line
// of `bar`; with `last`, the record's blocks end at the line.
std::uint64_t switch_frame(const StemTables& t, std::uint64_t bar, const Side& before, const Side& after,
                           bool last) {
  const std::uint64_t line = round_frame(static_cast<double>(bar) * t.bar_frames);
  const auto g = static_cast<std::int64_t>(round_frame(static_cast<double>(bar) * t.bar_frames * 0.0625));
  const auto reach = static_cast<std::int64_t>(round_frame(std::floor(t.bar_frames / 16.0)) / 2);
  const std::int64_t from = std::max<std::int64_t>(g - reach, 0);
  const std::int64_t to = last ? g : g + reach;
  if (to <= from) return line;
  // cost(e): the residual of `before` up to block e and of `after` from it.
  const auto n = static_cast<std::size_t>(to - from);
  std::vector<double> after_tail(n + 1, 0.0);
  for (std::size_t i = n; i-- > 0;) {
    const std::int64_t k = from + static_cast<std::int64_t>(i);
    const double r = at(t.record, k) - played(t, after, k);
    after_tail[i] = after_tail[i + 1] + r * r;
  }
  double energy = 0.0, head = 0.0, line_cost = 0.0;
  double best_cost = after_tail[0];
  std::int64_t best = from;
  for (std::size_t i = 0; i <= n; ++i) {
    const std::int64_t e = from + static_cast<std::int64_t>(i);
    const double cost = head + after_tail[i];
    if (e == g) line_cost = cost;
    if (cost < best_cost) {
      best_cost = cost;
      best = e;
    }
    if (i == n) break;
    const double x = at(t.record, e);
    const double r = x - played(t, before, e);
    head += r * r;
    energy += x * x;
  }
  if (best == g || line_cost - best_cost <= kClearSwitch * energy) return line;
  return static_cast<std::uint64_t>(best) * 16;
}

}  // namespace

RepeatRun best_neighbour_source(const RepeatRun& run, const StemTables& t) {
  const std::uint64_t sources = t.stem_bars >= 1 ? t.stem_bars - 1 : 0;
  RepeatRun best = run;
  double best_fit = repeat_fit(run, t);
  for (const std::int64_t step : {-1, 1}) {
    if (step < 0 && run.source == 0) continue;
    RepeatRun moved = run;
    moved.source = static_cast<std::uint64_t>(static_cast<std::int64_t>(run.source) + step);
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

std::vector<RunEdges> repeat_edges(std::span<const RepeatRun> runs,
                                   std::span<const std::vector<std::size_t>> placed,
                                   const StemTables& t) {
  std::vector<RunEdges> edges;
  edges.reserve(runs.size());
  const Side own;
  for (std::size_t j = 0; j < runs.size(); ++j) {
    const RepeatRun& run = runs[j];
    const Side side{&placed[j], run_shift(run, t.bar_frames)};
    RunEdges e;
    const bool follows = j > 0 && runs[j - 1].record + runs[j - 1].length == run.record;
    e.start = follows ? edges[j - 1].end : switch_frame(t, run.record, own, side, false);
    const std::uint64_t end_bar = run.record + run.length;
    const bool last = end_bar >= t.song_bars;
    if (j + 1 < runs.size() && runs[j + 1].record == end_bar) {
      const Side next{&placed[j + 1], run_shift(runs[j + 1], t.bar_frames)};
      e.end = switch_frame(t, end_bar, side, next, false);
    } else {
      e.end = switch_frame(t, end_bar, side, own, last);
      // The record's last part bar was never measured: the run plays on.
      if (last && e.end == round_frame(static_cast<double>(end_bar) * t.bar_frames)) {
        e.end = std::max(e.end, t.record_end);
      }
    }
    e.end = std::max(e.end, e.start);
    edges.push_back(e);
  }
  return edges;
}

}  // namespace sorvani::arrange
