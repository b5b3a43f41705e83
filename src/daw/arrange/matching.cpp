#include "daw/arrange/matching.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "daw/arrange/alignment.h"
#include "records/session.h"

namespace sorvani::arrange {
namespace {

constexpr std::size_t kTopSources = 10;
// Record bars whose candidates are scored and fitted together.
constexpr std::uint64_t kBlockBars = 16;
// What a source bar must explain of a record bar inside the stems beyond
// the record bar's own bar before the path leaves the stems' own sound for
// it: bars that sound alike (drums that repeat bar to bar, a section
// played twice) stay the stems' own.
constexpr double kClearlyBetter = 0.02;

double norm(Signal s) {
  double sum = 0.0;
  for (float v : s) sum += static_cast<double>(v) * v;
  return std::sqrt(sum);
}

std::vector<float> stem_mix(std::span<const Signal> signals) {
  std::size_t length = 0;
  for (Signal s : signals) length = std::max(length, s.size());
  std::vector<float> mix(length, 0.0f);
  for (Signal s : signals) {
    for (std::size_t i = 0; i < s.size(); ++i) mix[i] += s[i];
  }
  return mix;
}

// The fits of single bar pairs. What belongs to a source bar alone (the
// stems sounding there, their segments, their Gram matrix) is made once;
// a record bar's energy once for all the sources it is fitted against.
// The products are taken source by source over a block of record bars, so
// each source's segments are read from memory once for the block, not
// once for every record bar that lists them.
class PairFits {
 public:
  explicit PairFits(const StemTables& t) : t_(t), sources_(t.stem_bars) {}

  // The fits of record bar records[i] against each source of lists[i].
  std::vector<std::vector<double>> fits(std::span<const std::uint64_t> records,
                                        std::span<const std::vector<std::uint64_t>> lists) {
    std::vector<Signal> segments;
    std::vector<double> energies;
    for (std::uint64_t r : records) {
      segments.push_back(bar_segment(t_.record, r, t_.bar_frames));
      double energy = 0.0;
      for (double v : segments.back()) energy += v * v;
      energies.push_back(energy);
    }
    // (source, record index, list position), by source.
    std::vector<std::tuple<std::uint64_t, std::size_t, std::size_t>> order;
    for (std::size_t i = 0; i < lists.size(); ++i) {
      for (std::size_t k = 0; k < lists[i].size(); ++k) order.emplace_back(lists[i][k], i, k);
    }
    std::sort(order.begin(), order.end());
    std::vector<std::vector<double>> out(lists.size());
    for (std::size_t i = 0; i < lists.size(); ++i) out[i].resize(lists[i].size());
    NormalEquations system;
    for (const auto& [s, i, k] : order) {
      const Source& source = source_at(s);
      if (source.gram.n == 0) {
        out[i][k] = 0.0;
        continue;
      }
      system = source.gram;
      system.e = energies[i];
      dots(segments[i], source.segments, system.b);
      out[i][k] = nonnegative_fit(system).fit;
    }
    return out;
  }

  double fit(std::uint64_t record_bar, std::uint64_t source_bar) {
    const std::vector<std::uint64_t> list = {source_bar};
    return fits(std::span(&record_bar, 1), std::span(&list, 1)).front().front();
  }

  bool silent_at(std::uint64_t bar) { return source_at(bar).gram.n == 0; }

 private:
  struct Source {
    std::vector<Signal> segments;  // of the stems sounding at the bar, ascending
    NormalEquations gram;
  };

  const Source& source_at(std::uint64_t bar) {
    std::optional<Source>& source = sources_[bar];
    if (!source) {
      const std::vector<std::size_t> stems = stems_sounding_at_bar(t_.sounding, bar, 0, t_.sounding.size());
      source.emplace();
      for (std::size_t stem : stems) source->segments.push_back(bar_segment(t_.signals[stem], bar, t_.bar_frames));
      source->gram = source_gram(t_.signals, stems, bar, t_.bar_frames);
    }
    return *source;
  }

  const StemTables& t_;
  std::vector<std::optional<Source>> sources_;
};

std::vector<double> own_fits(const StemTables& t, const BarMeasurement& record, PairFits& fits) {
  std::vector<double> values;
  for (std::uint64_t d = 0; d < t.stem_bars; d += 2) {
    if (d >= record.bars.size() || !(record.bars[d].rms_db > -40.0f)) continue;
    if (fits.silent_at(d)) continue;
    values.push_back(fits.fit(d, d));
  }
  return values;
}

// A record bar's candidate sources: the source bars whose part of the stem
// mix correlates best with it, then the bars that continue the candidates
// of the bar before.
class CandidateSearch {
 public:
  CandidateSearch(const StemTables& t, Signal mix)
      : t_(t), sources_(t.stem_bars >= 1 ? t.stem_bars - 1 : 0), mix_norms_(sources_) {
    for (std::uint64_t s = 0; s < sources_; ++s) {
      mix_segments_.push_back(bar_segment(mix, s, t.bar_frames));
      mix_norms_[s] = norm(mix_segments_.back());
    }
  }

  // Per record bar of the block, the normalised correlation of its segment
  // with every source bar's part of the stem mix, taken source by source.
  std::vector<std::vector<double>> correlations(std::span<const std::uint64_t> records) const {
    std::vector<Signal> segments;
    std::vector<double> norms;
    for (std::uint64_t r : records) {
      segments.push_back(bar_segment(t_.record, r, t_.bar_frames));
      norms.push_back(norm(segments.back()));
    }
    std::vector<std::vector<double>> out(records.size(), std::vector<double>(sources_));
    std::vector<double> products(records.size());
    for (std::uint64_t s = 0; s < sources_; ++s) {
      dots(mix_segments_[s], segments, products);
      for (std::size_t i = 0; i < records.size(); ++i) {
        out[i][s] = products[i] / (mix_norms_[s] * norms[i] + 1e-12);
      }
    }
    return out;
  }

  // The candidates of record bar r: the sources that correlate best (when
  // it was scanned), then those that continue the candidates of the bar
  // before, then, inside the stems, its own bar. A record bar never lists
  // its own bar as a repeat of it.
  std::vector<std::uint64_t> sources(std::uint64_t r, std::span<const double> correlation,
                                     const std::vector<std::uint64_t>* before) const {
    std::vector<std::uint64_t> list;
    if (!correlation.empty()) {
      std::vector<std::pair<double, std::uint64_t>> ranked;
      ranked.reserve(sources_);
      for (std::uint64_t s = 0; s < sources_; ++s) {
        if (s != r) ranked.emplace_back(correlation[s], s);
      }
      const std::size_t kept = std::min(ranked.size(), kTopSources);
      std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(kept), ranked.end(),
                        [](const auto& x, const auto& y) {
                          return total_order_less(y.first, x.first) ||
                                 (!total_order_less(x.first, y.first) && x.second < y.second);
                        });
      for (std::size_t k = 0; k < kept; ++k) list.push_back(ranked[k].second);
    }
    if (before) {
      for (std::uint64_t c : *before) {
        const std::uint64_t next = c + 1;
        if (next < sources_ && next != r && std::find(list.begin(), list.end(), next) == list.end()) {
          list.push_back(next);
        }
      }
    }
    if (r < t_.stem_bars) list.push_back(r);
    return list;
  }

 private:
  const StemTables& t_;
  std::uint64_t sources_;
  std::vector<Signal> mix_segments_;
  std::vector<double> mix_norms_;
};

// Judges every run, finds their edges in the record, places them in
// record order and merges the repeats.
std::vector<Repeat> place_repeats(std::span<const RepeatRun> runs, StemTables& t) {
  std::vector<Repeat> repeats;
  std::vector<std::vector<std::size_t>> placed;
  for (const RepeatRun& run : runs) {
    JudgedRepeat judged = judge_repeat(run, t);
    repeats.push_back(std::move(judged.repeat));
    placed.push_back(std::move(judged.placed));
  }
  // Placed part by part, each with its own shift.
  std::vector<RepeatRun> parts;
  std::vector<std::vector<std::size_t>> part_placed;
  std::vector<std::int64_t> shifts;
  std::vector<std::size_t> parent;
  for (std::size_t j = 0; j < runs.size(); ++j) {
    for (const ShiftedRun& part : split_by_shift(runs[j], placed[j], t)) {
      parts.push_back(part.run);
      part_placed.push_back(placed[j]);
      shifts.push_back(part.shift);
      parent.push_back(j);
    }
  }
  const std::vector<RunEdges> edges = repeat_edges(parts, part_placed, shifts, t);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    Repeat& repeat = repeats[parent[k]];
    for (std::size_t stem : stems_the_record_holds(parts[k], edges[k], part_placed[k], t)) {
      part_placed[k].push_back(stem);
      const std::string& id = t.tracks[stem].id;
      if (std::find(repeat.placed.begin(), repeat.placed.end(), id) == repeat.placed.end()) repeat.placed.push_back(id);
    }
    place_repeat(parts[k], edges[k], part_placed[k], t);
  }
  return merge_repeats(std::move(repeats));
}

}  // namespace

Path best_path(const std::vector<std::vector<Candidate>>& candidates, double threshold) {
  const std::size_t bars = candidates.size();
  if (bars == 0) return {};
  // State j of bar t: candidate j, or the unexplained state after them.
  std::vector<std::vector<double>> score(bars);
  std::vector<std::vector<std::size_t>> from(bars);
  const auto worth = [&](std::size_t t, std::size_t j) {
    return j < candidates[t].size() ? candidates[t][j].fit : threshold;
  };
  for (std::size_t t = 0; t < bars; ++t) {
    const std::size_t states = candidates[t].size() + 1;
    score[t].resize(states);
    from[t].assign(states, 0);
    for (std::size_t j = 0; j < states; ++j) {
      if (t == 0) {
        score[t][j] = worth(t, j);
        continue;
      }
      double best = -std::numeric_limits<double>::infinity();
      std::size_t best_i = 0;
      const std::size_t before = candidates[t - 1].size() + 1;
      for (std::size_t i = 0; i < before; ++i) {
        const bool continues = i < candidates[t - 1].size() && j < candidates[t].size() &&
                               candidates[t][j].source == candidates[t - 1][i].source + 1;
        const double sum = score[t - 1][i] + (continues ? kContinuityBonus : 0.0);
        if (sum > best) {
          best = sum;
          best_i = i;
        }
      }
      score[t][j] = worth(t, j) + best;
      from[t][j] = best_i;
    }
  }
  // On a tie at the end the later state wins: unexplained over a candidate.
  std::size_t state = 0;
  for (std::size_t j = 1; j < score[bars - 1].size(); ++j) {
    if (!total_order_less(score[bars - 1][j], score[bars - 1][state])) state = j;
  }
  Path path(bars);
  for (std::size_t t = bars; t-- > 0;) {
    if (state < candidates[t].size()) path[t] = candidates[t][state].source;
    if (t > 0) state = from[t][state];
  }
  return path;
}

PathRuns path_runs(std::uint64_t first_record_bar, const Path& path, std::size_t from) {
  PathRuns out;
  std::size_t t = from;
  // A bar that takes its own bar is the stems' own: neither repeat nor
  // unexplained.
  const auto own = [&](std::size_t k) { return path[k] && *path[k] == first_record_bar + k; };
  while (t < path.size()) {
    const std::size_t a = t;
    if (own(t)) {
      ++t;
      continue;
    }
    if (!path[t]) {
      while (t < path.size() && !path[t]) ++t;
      out.unexplained.emplace_back(static_cast<std::uint32_t>(first_record_bar + a),
                                   static_cast<std::uint32_t>(first_record_bar + t));
      continue;
    }
    const std::uint64_t source = *path[t];
    ++t;
    while (t < path.size() && path[t] && *path[t] == *path[t - 1] + 1) ++t;
    out.runs.push_back(RepeatRun{first_record_bar + a, source, t - a});
  }
  return out;
}

bool stems_make_record(double own_fit_median) { return own_fit_median >= kStemsMakeRecord; }

MatchResult match_record(StemTables& t, const BarMeasurement& record,
                         const ProgressSink& progress) {
  progress(0.6, kMatching);
  MatchResult out;
  PairFits fits(t);
  out.own_fit_median = median(own_fits(t, record, fits));
  out.explained_threshold = 0.5 * out.own_fit_median;
  const std::uint64_t n = t.song_bars;
  if (!stems_make_record(out.own_fit_median)) {
    // Nothing the stems play is this record: what would match would be
    // chance, so nothing is.
    progress(0.9, kMatching);
    return out;
  }

  const std::vector<float> mix = stem_mix(t.signals);
  t.stem_mix = mix;
  const CandidateSearch search(t, mix);
  std::vector<std::vector<std::uint64_t>> lists(n);
  std::vector<std::vector<Candidate>> candidates(n);
  std::uint64_t told = 0;
  for (std::uint64_t block = 0; block < n; block += kBlockBars) {
    std::vector<std::uint64_t> records;
    for (std::uint64_t r = block; r < std::min(n, block + kBlockBars); ++r) records.push_back(r);
    // A bar inside the stems that its own bar explains so well that no
    // other could explain it clearly better is not scanned: only the runs
    // that reach it from the bar before are weighed against its own.
    std::vector<double> own(records.size(), 0.0);
    std::vector<std::uint64_t> scanned;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::uint64_t r = records[i];
      if (r < t.stem_bars) own[i] = fits.fit(r, r);
      if (r >= t.stem_bars || own[i] < 1.0 - kClearlyBetter) scanned.push_back(r);
    }
    const std::vector<std::vector<double>> correlations = search.correlations(scanned);
    std::size_t next_scanned = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::uint64_t r = records[i];
      std::span<const double> correlation;
      if (next_scanned < scanned.size() && scanned[next_scanned] == r) correlation = correlations[next_scanned++];
      lists[r] = search.sources(r, correlation, r > 0 ? &lists[r - 1] : nullptr);
    }
    const std::vector<std::vector<double>> fitted = fits.fits(records, std::span(lists).subspan(block, records.size()));
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::uint64_t r = records[i];
      for (std::size_t k = 0; k < lists[r].size(); ++k) {
        const bool own_bar = lists[r][k] == r;
        candidates[r].push_back(Candidate{lists[r][k], own_bar ? own[i] + kClearlyBetter : fitted[i][k]});
      }
      progress(0.6 + 0.3 * static_cast<double>(told++) / static_cast<double>(n), kMatching);
    }
  }
  const Path path = best_path(candidates, out.explained_threshold);
  BarFlags diverging(t.stem_bars, 0);
  for (std::uint64_t d = 0; d < t.stem_bars && d < path.size(); ++d) diverging[d] = !path[d] || *path[d] != d;
  t.diverging = diverging;
  const PathRuns found = path_runs(0, path, 0);
  out.unexplained = found.unexplained;
  std::vector<RepeatRun> runs;
  for (const RepeatRun& run : found.runs) runs.push_back(best_neighbour_source(run, t));
  out.repeats = place_repeats(runs, t);
  // Both were this phase's own.
  t.stem_mix = {};
  t.diverging = {};
  return out;
}

}  // namespace sorvani::arrange
