#include "daw/arrange/matching.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sorvani::arrange {
namespace {

constexpr std::size_t kTopSources = 10;

double norm(Signal s) {
  double sum = 0.0;
  for (float v : s) sum += static_cast<double>(v) * v;
  return std::sqrt(sum);
}

double correlation(Signal a, Signal b) {
  const std::size_t n = std::min(a.size(), b.size());
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(a[i]) * b[i];
  return sum;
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

// The fits of single bar pairs, with each source bar's Gram matrix made
// once: it depends on the source bar alone (and the stems sounding there).
class PairFits {
 public:
  explicit PairFits(const StemTables& t) : t_(t), grams_(t.stem_bars) {}

  double fit(std::uint64_t record_bar, std::uint64_t source_bar) {
    const std::vector<std::size_t> stems = stems_at(source_bar);
    if (stems.empty()) return 0.0;
    std::optional<NormalEquations>& gram = grams_[source_bar];
    if (!gram) gram = source_gram(t_.signals, stems, source_bar, t_.bar_frames);
    return nonnegative_fit(with_record(*gram, t_.signals, t_.record, stems,
                                       BarPair{record_bar, source_bar}, t_.bar_frames))
        .fit;
  }

  std::vector<std::size_t> stems_at(std::uint64_t bar) const {
    return stems_sounding_at_bar(t_.sounding, bar, 0, t_.sounding.size());
  }

 private:
  const StemTables& t_;
  std::vector<std::optional<NormalEquations>> grams_;
};

std::vector<double> own_fits(const StemTables& t, const BarMeasurement& record, PairFits& fits) {
  std::vector<double> values;
  for (std::uint64_t d = 0; d < t.stem_bars; d += 2) {
    if (d >= record.bars.size() || !(record.bars[d].rms_db > -40.0f)) continue;
    if (fits.stems_at(d).empty()) continue;
    values.push_back(fits.fit(d, d));
  }
  return values;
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

PathRuns path_runs(std::uint64_t first_record_bar, const Path& path) {
  PathRuns out;
  std::size_t t = 1;
  while (t < path.size()) {
    const std::size_t a = t;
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

MatchResult match_record(StemTables& t, const BarMeasurement& record,
                         const ProgressSink& progress) {
  progress(0.6, kMatching);
  MatchResult out;
  PairFits fits(t);
  out.own_fit_median = median(own_fits(t, record, fits));
  out.explained_threshold = 0.5 * out.own_fit_median;

  const std::vector<float> mix = stem_mix(t.signals);
  const std::uint64_t sources = t.stem_bars >= 1 ? t.stem_bars - 1 : 0;
  std::vector<double> mix_norms(sources);
  for (std::uint64_t s = 0; s < sources; ++s) mix_norms[s] = norm(bar_segment(mix, s, t.bar_frames));

  const std::uint64_t first = t.stem_bars - 1;
  const std::uint64_t n = t.song_bars - first;
  std::vector<std::vector<Candidate>> candidates(n);
  std::vector<std::pair<double, std::uint64_t>> scored(sources);
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t r = first + i;
    const Signal segment = bar_segment(t.record, r, t.bar_frames);
    const double record_norm = norm(segment);
    for (std::uint64_t s = 0; s < sources; ++s) {
      const Signal source = bar_segment(mix, s, t.bar_frames);
      scored[s] = {correlation(segment, source) / (mix_norms[s] * record_norm + 1e-12), s};
    }
    std::vector<std::pair<double, std::uint64_t>> ranked = scored;
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) {
      return total_order_less(y.first, x.first);
    });
    std::vector<std::uint64_t> list;
    for (std::size_t k = 0; k < ranked.size() && k < kTopSources; ++k) list.push_back(ranked[k].second);
    if (i > 0) {
      for (const Candidate& c : candidates[i - 1]) {
        const std::uint64_t next = c.source + 1;
        if (next < sources && std::find(list.begin(), list.end(), next) == list.end()) {
          list.push_back(next);
        }
      }
    }
    for (std::uint64_t s : list) candidates[i].push_back(Candidate{s, fits.fit(r, s)});
    progress(0.6 + 0.3 * static_cast<double>(i) / static_cast<double>(n), kMatching);
  }

  const PathRuns runs = path_runs(first, best_path(candidates, out.explained_threshold));
  out.unexplained = runs.unexplained;
  std::vector<Repeat> repeats;
  for (const RepeatRun& run : runs.runs) repeats.push_back(place_repeat(run, t));
  out.repeats = merge_repeats(std::move(repeats));
  return out;
}

}  // namespace sorvani::arrange
