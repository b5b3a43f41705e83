#include "daw/arrange/matching.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "daw/arrange/alignment.h"

namespace sorvani::arrange {
namespace {

constexpr std::size_t kTopSources = 10;
// The most bars between two bars the record plays something else at that
// one matched stretch takes in.
constexpr std::uint64_t kBridgedBars = 2;
// Record bars whose candidates are scored and fitted together.
constexpr std::uint64_t kBlockBars = 16;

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

// Bars inside the stems where the record plays something else: loud enough
// for their own fit to count, and that fit below the worth of leaving a bar
// unexplained.
BarFlags diverging_bars(const StemTables& t, const BarMeasurement& record, PairFits& fits,
                        double threshold) {
  BarFlags flags(t.stem_bars, 0);
  for (std::uint64_t d = 0; d < t.stem_bars; ++d) {
    if (d >= record.bars.size() || !(record.bars[d].rms_db > -40.0f)) continue;
    if (fits.fit(d, d) < threshold) flags[d] = 1;
  }
  return flags;
}

// What a record bar inside the stems may take from its own bar: past the
// stems, and on an anchor, the candidates are as they come; a bar whose
// own bar was found wanting is not its own candidate; a bar bridged between
// such bars always is, so the path weighs its own bar against the repeat
// around it.
enum class OwnBar { as_found, left_out, offered };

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

  // The candidates of record bar r from its correlations and the
  // candidates of the bar before.
  std::vector<std::uint64_t> sources(std::uint64_t r, std::span<const double> correlation,
                                     const std::vector<std::uint64_t>* before, OwnBar own_bar) const {
    // No source bar is the largest number.
    const std::uint64_t own = own_bar == OwnBar::left_out ? r : std::numeric_limits<std::uint64_t>::max();
    std::vector<std::pair<double, std::uint64_t>> ranked;
    ranked.reserve(sources_);
    for (std::uint64_t s = 0; s < sources_; ++s) {
      if (s != own) ranked.emplace_back(correlation[s], s);
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) {
      return total_order_less(y.first, x.first);
    });
    std::vector<std::uint64_t> list;
    for (std::size_t k = 0; k < ranked.size() && k < kTopSources; ++k) list.push_back(ranked[k].second);
    if (before) {
      for (std::uint64_t c : *before) {
        const std::uint64_t next = c + 1;
        if (next < sources_ && next != own && std::find(list.begin(), list.end(), next) == list.end()) {
          list.push_back(next);
        }
      }
    }
    if (own_bar == OwnBar::offered && r < sources_ && std::find(list.begin(), list.end(), r) == list.end()) {
      list.push_back(r);
    }
    return list;
  }

 private:
  const StemTables& t_;
  std::uint64_t sources_;
  std::vector<Signal> mix_segments_;
  std::vector<double> mix_norms_;
};

// The end of the flagged bars from `d`, taking in gaps of at most
// kBridgedBars bars between them: a bar or two that their own bars explain
// inside a repeat do not cut it in two.
std::uint64_t flagged_end(const BarFlags& flags, std::uint64_t d, std::uint64_t end) {
  for (;;) {
    while (d < end && flags[d]) ++d;
    std::uint64_t gap = d;
    while (gap < end && !flags[gap] && gap - d < kBridgedBars) ++gap;
    if (gap == d || gap >= end || !flags[gap]) return d;
    d = gap;
  }
}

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
  const std::vector<RunEdges> edges = repeat_edges(runs, placed, t);
  for (std::size_t j = 0; j < runs.size(); ++j) place_repeat(runs[j], edges[j], placed[j], t);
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

std::vector<MatchedStretch> matched_stretches(const BarFlags& diverging, std::uint64_t stem_bars,
                                              std::uint64_t song_bars) {
  std::vector<MatchedStretch> out;
  const std::uint64_t end = std::min<std::uint64_t>(stem_bars, diverging.size());
  MatchedStretch past{stem_bars >= 1 ? stem_bars - 1 : 0, song_bars, true};
  std::uint64_t d = 0;
  while (d < end) {
    if (!diverging[d]) {
      ++d;
      continue;
    }
    const std::uint64_t a = d;
    d = flagged_end(diverging, d, end);
    const MatchedStretch stretch{a > 0 ? a - 1 : 0, d, a > 0};
    if (d < stem_bars) {
      out.push_back(stretch);
    } else {
      past = MatchedStretch{stretch.first, song_bars, stretch.anchored};
    }
  }
  out.push_back(past);
  return out;
}

MatchResult match_record(StemTables& t, const BarMeasurement& record,
                         const ProgressSink& progress) {
  progress(0.6, kMatching);
  MatchResult out;
  PairFits fits(t);
  out.own_fit_median = median(own_fits(t, record, fits));
  out.explained_threshold = 0.5 * out.own_fit_median;

  const std::vector<float> mix = stem_mix(t.signals);
  t.stem_mix = mix;
  const BarFlags diverging = diverging_bars(t, record, fits, out.explained_threshold);
  t.diverging = diverging;
  const CandidateSearch search(t, mix);
  const std::vector<MatchedStretch> stretches = matched_stretches(diverging, t.stem_bars, t.song_bars);
  std::uint64_t n = 0;
  for (const MatchedStretch& stretch : stretches) n += stretch.end - stretch.first;

  std::vector<RepeatRun> runs;
  std::uint64_t told = 0;
  for (const MatchedStretch& stretch : stretches) {
    const std::uint64_t bars = stretch.end - stretch.first;
    std::vector<std::vector<std::uint64_t>> lists(bars);
    std::vector<std::vector<Candidate>> candidates(bars);
    for (std::uint64_t block = 0; block < bars; block += kBlockBars) {
      std::vector<std::uint64_t> records;
      for (std::uint64_t i = block; i < std::min(bars, block + kBlockBars); ++i) records.push_back(stretch.first + i);
      const std::vector<std::vector<double>> correlations = search.correlations(records);
      for (std::uint64_t i = block; i < block + records.size(); ++i) {
        const std::uint64_t r = stretch.first + i;
        const bool anchor = stretch.anchored && i == 0;
        const OwnBar own = anchor || r >= t.stem_bars ? OwnBar::as_found
                           : diverging[r]             ? OwnBar::left_out
                                                      : OwnBar::offered;
        lists[i] = search.sources(r, correlations[i - block], i > 0 ? &lists[i - 1] : nullptr, own);
      }
      const std::vector<std::vector<double>> fitted =
          fits.fits(records, std::span(lists).subspan(block, records.size()));
      for (std::uint64_t i = block; i < block + records.size(); ++i) {
        for (std::size_t k = 0; k < lists[i].size(); ++k) {
          candidates[i].push_back(Candidate{lists[i][k], fitted[i - block][k]});
        }
        progress(0.6 + 0.3 * static_cast<double>(told++) / static_cast<double>(n), kMatching);
      }
    }
    const PathRuns found = path_runs(stretch.first, best_path(candidates, out.explained_threshold),
                                     stretch.anchored ? 1 : 0);
    out.unexplained.insert(out.unexplained.end(), found.unexplained.begin(), found.unexplained.end());
    for (const RepeatRun& run : found.runs) runs.push_back(best_neighbour_source(run, t));
  }
  out.repeats = place_repeats(runs, t);
  return out;
}

}  // namespace sorvani::arrange
