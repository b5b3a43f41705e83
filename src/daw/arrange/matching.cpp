#include "daw/arrange/matching.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "daw/arrange/alignment.h"
#include "daw/arrange/lags.h"
#include "daw/arrange/likeness.h"
#include "daw/arrange/frequency_bins.h"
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

bool same_lag(std::int64_t a, std::int64_t b) { return (a > b ? a - b : b - a) <= kSameLag; }

bool is_own(const Candidate& c, std::uint64_t r, std::uint64_t stem_bars) {
  return r < stem_bars && c.source == r && same_lag(c.lag, 0);
}

// The onset lags looked at for each record bar, and how many of the bar
// before's best lags off the grid each bar tries again.
constexpr std::size_t kFoundLags = 4;
constexpr std::size_t kContinuedLags = 4;
// The median best fit of the record's bars above which its stems make it,
// however few of its bars play their own: another song's bars find none
// that fits so well, a record edited early on finds them almost all.
constexpr double kMatchedMakesRecord = 0.7;
// A record bar whose best candidate fits worse than this holds no stem's
// sound; of the others, this many candidates are tried for whether the
// record cancels against them.
constexpr double kPlausibleFit = 0.5;
constexpr std::size_t kProbedCandidates = 2;
// The fewest record bars in a stretch matched by likeness.
constexpr std::size_t kLikenessStretch = 3;
// The parts of a bar a switch inside it is looked for between.
constexpr std::size_t kSwitchSlices = 8;
// A record bar this quiet has nothing to tell.
constexpr float kSilentBarDb = -60.0f;
// By likeness, how much better than any candidate of other music a
// record bar's source must fit to be sure.
constexpr double kSureMargin = 0.02;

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

// The fits of record bars against the stems at lags off the grid: what
// sounds where the source lies, and the fit of the stems read there.
class LaggedFits {
 public:
  explicit LaggedFits(const StemTables& t) : t_(t) {}

  double fit(std::uint64_t record_bar, std::int64_t lag) const {
    const std::vector<std::size_t> stems = stems_where_played(t_, t_.sounding, record_bar, lag);
    if (stems.empty()) return 0.0;
    const LaggedBar bar{record_bar, lag};
    return nonnegative_fit(lagged_normal_equations(t_.signals, t_.record, stems, std::span(&bar, 1), t_.bar_frames))
        .fit;
  }

 private:
  const StemTables& t_;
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

// The lags off the grid record bar r is fitted at: those the onsets
// found for it, and the best of the bar before's, which may go on where
// this bar's onsets did not tell them. A lag within a few frames of one
// the bar's candidates already play is that candidate's, moved: a piece an
// editor slipped by a few frames plays its source there, and a tone a few
// frames off fits its own bar line poorly, so the candidate takes the lag
// that fits it better.
void add_off_grid(std::uint64_t r, std::span<const std::int64_t> found, const std::vector<Candidate>* before,
                  const LaggedFits& lagged, const StemTables& t, std::vector<Candidate>& out) {
  std::vector<std::int64_t> lags(found.begin(), found.end());
  if (before) {
    std::vector<const Candidate*> off;
    for (const Candidate& c : *before) {
      if (!same_lag(c.lag, grid_lag(r - 1, c.source, t.bar_frames))) off.push_back(&c);
    }
    std::stable_sort(off.begin(), off.end(), [](const Candidate* x, const Candidate* y) { return x->fit > y->fit; });
    for (std::size_t k = 0; k < off.size() && k < kContinuedLags; ++k) lags.push_back(off[k]->lag);
  }
  for (std::int64_t lag : lags) {
    if (!plays_a_source(r, lag, t.bar_frames, t.stem_bars)) continue;
    const std::uint64_t s = source_bar_of(r, lag, t.bar_frames);
    const auto near = std::find_if(out.begin(), out.end(), [&](const Candidate& c) { return same_lag(c.lag, lag); });
    if (near == out.end()) {
      out.push_back(Candidate{s, lagged.fit(r, lag), lag});
    } else if (near->lag != lag) {
      const double bonus = is_own(*near, r, t.stem_bars) ? kClearlyBetter : 0.0;
      const double fit = lagged.fit(r, lag) + bonus;
      if (fit > near->fit) {
        near->lag = lag;
        near->fit = fit;
      }
    }
  }
}

// What the record is at each bar, against the stems.
enum class BarCancels : std::uint8_t {
  yes,     // at one of its best candidates, on the audio
  no,      // though the stems may play there: none of them cancels
  silent,  // the record is quiet there: nothing to tell
  foreign, // no candidate fits it: the stems do not play there
};

// Per record bar: whether the record cancels against the stems there,
// tried on the audio with the bar's best few candidates and every stem
// heard where each plays. A record spliced from the stems' samples does;
// one mastered, or rendered again from the MIDI, does not. Where it
// does, the lag it cancels at, to the frame.
struct CancellingBars {
  std::vector<BarCancels> cancels;
  std::vector<std::optional<std::int64_t>> lags;
  std::vector<std::size_t> candidate;  // where it cancels: the candidate that does
};

CancellingBars cancelling_bars(const StemTables& t, const BarMeasurement& record,
                               const std::vector<std::vector<Candidate>>& candidates) {
  MidReader audio;
  CancellingBars found{std::vector<BarCancels>(candidates.size(), BarCancels::no),
                       std::vector<std::optional<std::int64_t>>(candidates.size()),
                       std::vector<std::size_t>(candidates.size(), 0)};
  std::vector<BarCancels>& out = found.cancels;
  const std::span<const BarFlags> heard = t.audible.empty() ? t.sounding : t.audible;
  for (std::uint64_t r = 0; r < candidates.size(); ++r) {
    if (r >= record.bars.size() || !(record.bars[r].rms_db > kSilentBarDb)) {
      out[r] = BarCancels::silent;
      continue;
    }
    std::vector<const Candidate*> best;
    for (const Candidate& c : candidates[r]) best.push_back(&c);
    std::stable_sort(best.begin(), best.end(), [](const Candidate* x, const Candidate* y) { return x->fit > y->fit; });
    if (best.empty() || best.front()->fit < kPlausibleFit) {
      out[r] = BarCancels::foreign;
      continue;
    }
    // The record goes on at the lag it cancelled at in the bar before,
    // however the decimated signals rank it: a lag a few frames off the
    // grid blurs their fit.
    std::size_t probed = kProbedCandidates;
    if (r > 0 && found.lags[r - 1]) {
      const std::int64_t before = *found.lags[r - 1];
      const auto on = std::find_if(best.begin(), best.end(), [&](const Candidate* c) { return same_lag(c->lag, before); });
      if (on != best.end() && on - best.begin() >= static_cast<std::ptrdiff_t>(kProbedCandidates)) {
        std::rotate(best.begin(), on, on + 1);
        ++probed;
      }
    }
    for (std::size_t k = 0; k < best.size() && k < probed && out[r] == BarCancels::no; ++k) {
      const std::vector<std::size_t> stems = stems_where_played(t, heard, r, best[k]->lag);
      for (double at : {0.3, 0.7}) {
        const std::uint64_t centre = round_frame((static_cast<double>(r) + at) * t.bar_frames);
        if (const std::optional<std::int64_t> lag = cancelling_lag(t, stems, best[k]->lag, centre, audio)) {
          out[r] = BarCancels::yes;
          found.lags[r] = lag;
          found.candidate[r] = static_cast<std::size_t>(best[k] - candidates[r].data());
          break;
        }
      }
    }
  }
  return found;
}

// A candidate the record cancels against a few frames off its lag plays
// at that lag, fitted there: a piece an editor slipped by a few frames
// fits its lag on the grid poorly (its tones are a part of a cycle off),
// and a bar of other music that sounds alike (drums that repeat) could
// take its place.
void settle_cancelling_lags(std::vector<std::vector<Candidate>>& candidates, const CancellingBars& cancelling,
                            const LaggedFits& lagged, const StemTables& t) {
  for (std::uint64_t r = 0; r < candidates.size(); ++r) {
    const std::optional<std::int64_t> exact = cancelling.lags[r];
    if (!exact || cancelling.candidate[r] >= candidates[r].size()) continue;
    Candidate& c = candidates[r][cancelling.candidate[r]];
    if (c.lag == *exact || is_own(c, r, t.stem_bars)) continue;
    c.lag = *exact;
    c.fit = std::max(c.fit, lagged.fit(r, *exact));
  }
}

// The record bars matched by likeness: stretches where the record does
// not cancel against the stems, with at least a few bars in which they
// may play (bars the record is quiet in count for neither; bars no
// candidate fits, such as a rendered tail, go with the stretch). A bar or
// two that do not cancel between bars that do are where a spliced record
// switches inside a bar, or holds a sound of its own.
BarFlags likeness_bars(const std::vector<BarCancels>& cancels) {
  BarFlags out(cancels.size(), 0);
  std::size_t r = 0;
  while (r < cancels.size()) {
    if (cancels[r] == BarCancels::yes) {
      ++r;
      continue;
    }
    std::size_t end = r, counted = 0;
    while (end < cancels.size() && cancels[end] != BarCancels::yes) {
      if (cancels[end] == BarCancels::no) ++counted;
      ++end;
    }
    if (counted >= kLikenessStretch) {
      for (std::size_t k = r; k < end; ++k) out[k] = cancels[k] != BarCancels::silent;
    }
    r = end;
  }
  return out;
}

// By likeness a lag is told to a spectrum at best, and a bar rendered
// again starts its notes a few frames off: a candidate within a spectrum
// of one of the bar before's takes its lag, so that the path keeps them
// one run. Of candidates that come to the same lag, the better stays.
void join_likeness_lags(std::vector<std::vector<Candidate>>& candidates, const BarFlags& by_likeness,
                        double bar_frames) {
  for (std::uint64_t r = 1; r < candidates.size(); ++r) {
    if (!by_likeness[r]) continue;
    for (Candidate& c : candidates[r]) {
      for (const Candidate& before : candidates[r - 1]) {
        if (std::abs(before.lag - c.lag) <= static_cast<std::int64_t>(kSpectrumHop)) {
          c.lag = before.lag;
          c.source = source_bar_of(r, c.lag, bar_frames);
          break;
        }
      }
    }
    std::vector<Candidate> kept;
    for (const Candidate& c : candidates[r]) {
      const auto same = std::find_if(kept.begin(), kept.end(), [&](const Candidate& k) { return k.lag == c.lag; });
      if (same == kept.end()) {
        kept.push_back(c);
      } else if (c.fit > same->fit) {
        *same = c;
      }
    }
    candidates[r] = std::move(kept);
  }
}


// The bars matched by likeness take every source the stem mix resembles
// there, and those that go on from the bar before's: the search skipped
// a bar its own bar fits on the decimated signals, but two passages that
// differ only above their reach (a second drop that adds a shaker) fit
// alike there, and only their likeness tells which the record plays.
void widen_likeness_candidates(std::vector<std::vector<Candidate>>& candidates, const BarFlags& by_likeness,
                               const CandidateSearch& search, const StemTables& t) {
  const auto listed = [](const std::vector<Candidate>& list, std::int64_t lag) {
    return std::find_if(list.begin(), list.end(), [&](const Candidate& c) { return c.lag == lag; }) != list.end();
  };
  for (std::uint64_t r = 0; r < candidates.size() && r < by_likeness.size(); ++r) {
    if (!by_likeness[r]) continue;
    const std::vector<std::vector<double>> correlation = search.correlations(std::span(&r, 1));
    std::vector<std::uint64_t> before;
    if (r > 0) {
      for (const Candidate& c : candidates[r - 1]) before.push_back(c.source);
    }
    for (std::uint64_t s : search.sources(r, correlation.front(), r > 0 ? &before : nullptr)) {
      const std::int64_t lag = grid_lag(r, s, t.bar_frames);
      if (!listed(candidates[r], lag)) candidates[r].push_back(Candidate{s, 0.0, lag});
    }
  }
}

// Per record bar that sounds, the fit of its best candidate.
std::vector<double> best_fits(const std::vector<std::vector<Candidate>>& candidates, const BarMeasurement& record) {
  std::vector<double> out;
  for (std::uint64_t r = 0; r < candidates.size() && r < record.bars.size(); ++r) {
    if (!(record.bars[r].rms_db > -40.0f) || candidates[r].empty()) continue;
    double best = 0.0;
    for (const Candidate& c : candidates[r]) best = std::max(best, c.fit - (c.source == r && same_lag(c.lag, 0) ? kClearlyBetter : 0.0));
    out.push_back(best);
  }
  return out;
}

// The candidates of the bars matched by likeness fitted again by it, and
// the worth of leaving such a bar unexplained on that scale: half the
// median likeness of the record's own bars.
double fit_by_likeness(const StemTables& t, const BarMeasurement& record, const BarFlags& by_likeness,
                       std::vector<std::vector<Candidate>>& candidates, const LikenessFits& likeness) {
  for (std::uint64_t r = 0; r < candidates.size(); ++r) {
    if (!by_likeness[r]) continue;
    for (Candidate& c : candidates[r]) {
      c.fit = likeness.fit(r, c.lag) + (is_own(c, r, t.stem_bars) ? kClearlyBetter : 0.0);
    }
  }
  std::vector<double> own;
  for (std::uint64_t d = 0; d < t.stem_bars; d += 2) {
    if (d < record.bars.size() && record.bars[d].rms_db > -40.0f) own.push_back(likeness.fit(d, 0));
  }
  return 0.5 * median(own);
}

// Of the bars matched by likeness, those whose chosen source fits not
// clearly better than a candidate that plays other music there.
BarFlags unsure_bars(const Path& path, const std::vector<std::vector<Candidate>>& candidates,
                     const BarFlags& by_likeness, const StemTables& t) {
  BarFlags out(path.size(), 0);
  const auto other_music = static_cast<std::int64_t>(t.bar_frames / 8.0);
  const auto raw = [&](const Candidate& c, std::uint64_t r) {
    return c.fit - (is_own(c, r, t.stem_bars) ? kClearlyBetter : 0.0);
  };
  for (std::uint64_t r = 0; r < path.size(); ++r) {
    if (!path[r] || !by_likeness[r]) continue;
    const double fit = raw(*path[r], r);
    for (const Candidate& c : candidates[r]) {
      if (std::abs(c.lag - path[r]->lag) > other_music && raw(c, r) > fit - kSureMargin) out[r] = 1;
    }
  }
  return out;
}

// A record bar played at a lag of its own between bars of two other lags
// is looked at again as where the record switches from the one before to
// the one after: the path judged each bar whole, and a lag that fits a
// bar that holds a switch as a whole can look better than either side,
// which each fit only part of it. The bar goes to the side that plays
// more of it when the switch fits it at least as well.
void fold_switch_bars(Path& path, const StemTables& t, const BarFlags& by_likeness, const LikenessFits* likeness) {
  for (std::uint64_t r = 1; r + 1 < path.size(); ++r) {
    if (!path[r] || !path[r - 1] || !path[r + 1]) continue;
    const Candidate& before = *path[r - 1];
    const Candidate& after = *path[r + 1];
    const Candidate& alone = *path[r];
    if (same_lag(before.lag, after.lag) || same_lag(alone.lag, before.lag) || same_lag(alone.lag, after.lag)) continue;
    const auto slices = [&](const Candidate& c) {
      const std::vector<std::size_t> stems = stems_where_played(t, t.sounding, r, c.lag);
      if (likeness && r < by_likeness.size() && by_likeness[r]) return likeness->slice_equations(stems, r, c.lag, kSwitchSlices);
      const LaggedBar bar{r, c.lag};
      return lagged_slice_equations(t.signals, t.record, stems, bar, t.bar_frames, kSwitchSlices);
    };
    const SplitFit split = best_split_fit(slices(before), slices(after));
    const double alone_fit = alone.fit - (is_own(alone, r, t.stem_bars) ? kClearlyBetter : 0.0);
    if (split.fit < alone_fit) continue;
    Candidate side = 2 * split.first >= kSwitchSlices ? before : after;
    side.source = source_bar_of(r, side.lag, t.bar_frames);
    side.fit = split.fit + (is_own(side, r, t.stem_bars) ? kClearlyBetter : 0.0);
    path[r] = side;
  }
}

// The record frames a part's clips can sound in: between its edges, from
// where the earliest of its stems' files plays moved by its shift (a
// record that starts later than the stems plays their first frames past
// its first bar line), and no further than the record.
std::pair<std::uint64_t, std::uint64_t> clip_span(const RunEdges& edges, std::span<const std::size_t> placed,
                                                  const StemTables& t) {
  std::int64_t first = std::numeric_limits<std::int64_t>::max();
  for (std::size_t stem : placed) first = std::min(first, static_cast<std::int64_t>(t.tracks[stem].offset));
  const std::int64_t plays_from = first + edges.shift;
  const std::uint64_t start =
      plays_from > 0 ? std::max(edges.start, static_cast<std::uint64_t>(plays_from)) : edges.start;
  const std::uint64_t end = t.record_end > 0 ? std::min(edges.end, t.record_end) : edges.end;
  return {start, std::max(start, end)};
}

// A record bar that plays its own bar plays it at its own frame, unless
// the record cancels against the stems a few frames off it: a piece an
// editor slipped by a few frames, or laid a frame off its neighbour.
// Elsewhere a lag a few frames off its own is the blur of the decimated
// signals, and the bar plays its own frame.
void settle_own_lags(Path& path, std::span<const std::optional<std::int64_t>> cancelling) {
  for (std::uint64_t r = 0; r < path.size(); ++r) {
    if (!path[r] || path[r]->source != r || !same_lag(path[r]->lag, 0)) continue;
    const std::optional<std::int64_t> exact = r < cancelling.size() ? cancelling[r] : std::nullopt;
    path[r]->lag = exact && same_lag(*exact, 0) ? *exact : 0;
  }
}

// The runs, with every stretch of bars that play their own bars a few
// frames off them (settle_own_lags) as a run of its own, in record order:
// its clips move the stems' sound by those frames.
std::vector<RepeatRun> with_slipped_own_bars(std::span<const RepeatRun> runs, const Path& path) {
  std::vector<RepeatRun> out(runs.begin(), runs.end());
  const auto slipped = [&](std::uint64_t r) {
    return path[r] && path[r]->source == r && path[r]->lag != 0 && same_lag(path[r]->lag, 0);
  };
  for (std::uint64_t r = 0; r < path.size();) {
    if (!slipped(r)) {
      ++r;
      continue;
    }
    const std::uint64_t a = r;
    while (r < path.size() && slipped(r) && same_lag(path[r]->lag, path[a]->lag)) ++r;
    out.push_back(RepeatRun{a, a, r - a, path[a]->lag});
  }
  std::sort(out.begin(), out.end(), [](const RepeatRun& x, const RepeatRun& y) { return x.record < y.record; });
  return out;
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
  // A part whose edges meet the record nowhere (a bar that holds a switch
  // taken for a passage of its own) gives its bars to its neighbours,
  // whose switches are then looked for again: else they would meet it,
  // not what the record plays beside them.
  std::vector<RunEdges> edges = repeat_edges(parts, part_placed, shifts, t);
  for (std::size_t k = 0; k < parts.size();) {
    if (edges[k].end > edges[k].start) {
      ++k;
      continue;
    }
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(k));
    part_placed.erase(part_placed.begin() + static_cast<std::ptrdiff_t>(k));
    shifts.erase(shifts.begin() + static_cast<std::ptrdiff_t>(k));
    parent.erase(parent.begin() + static_cast<std::ptrdiff_t>(k));
    edges = repeat_edges(parts, part_placed, shifts, t);
    k = 0;
  }
  // The stems the record holds beyond the verdicts' are played too, and
  // the switches are looked for again with them, which the record's sound
  // holds on either side.
  bool more = false;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    Repeat& repeat = repeats[parent[k]];
    for (std::size_t stem : stems_the_record_holds(parts[k], edges[k], part_placed[k], t)) {
      part_placed[k].push_back(stem);
      more = true;
      const std::string& id = t.tracks[stem].id;
      if (std::find(repeat.placed.begin(), repeat.placed.end(), id) == repeat.placed.end()) repeat.placed.push_back(id);
    }
  }
  if (more) edges = repeat_edges(parts, part_placed, shifts, t);
  // The frames each repeat's clips cover.
  std::vector<std::optional<std::pair<std::uint64_t, std::uint64_t>>> covered(runs.size());
  for (std::size_t k = 0; k < parts.size(); ++k) {
    // A part that places nothing leaves the stems' own sound where it is.
    if (part_placed[k].empty() || place_repeat(parts[k], edges[k], part_placed[k], t) == 0) continue;
    const std::pair<std::uint64_t, std::uint64_t> clipped = clip_span(edges[k], part_placed[k], t);
    auto& span = covered[parent[k]];
    span = span ? std::pair{std::min(span->first, clipped.first), std::max(span->second, clipped.second)} : clipped;
  }
  // A repeat is what its clips play: none without them, and its record
  // bars where they cut.
  std::vector<Repeat> kept;
  for (std::size_t j = 0; j < runs.size(); ++j) {
    if (!covered[j]) continue;
    // Bars that play their own bars a few frames off (a piece an editor
    // slipped) are moved there by their clips, but repeat nothing.
    if (runs[j].record == runs[j].source && runs[j].lag && same_lag(*runs[j].lag, 0)) continue;
    const auto first = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        round_frame(static_cast<double>(covered[j]->first) / t.bar_frames), t.song_bars - 1));
    const auto end = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(
        round_frame(static_cast<double>(covered[j]->second) / t.bar_frames), first + 1, t.song_bars));
    const auto distance = static_cast<std::int64_t>(runs[j].record) - static_cast<std::int64_t>(runs[j].source);
    if (static_cast<std::int64_t>(first) < distance) continue;
    Repeat& repeat = repeats[j];
    repeat.record_bars = {first, end};
    repeat.source_bars = {static_cast<std::uint32_t>(first - distance), static_cast<std::uint32_t>(end - distance)};
    kept.push_back(std::move(repeat));
  }
  return merge_repeats(std::move(kept));
}

}  // namespace

Path best_path(const std::vector<std::vector<Candidate>>& candidates, double threshold) {
  return best_path(candidates, std::vector<double>(candidates.size(), threshold));
}

Path best_path(const std::vector<std::vector<Candidate>>& candidates, std::span<const double> thresholds) {
  const std::size_t bars = candidates.size();
  if (bars == 0) return {};
  // State j of bar t: candidate j, or the unexplained state after them.
  std::vector<std::vector<double>> score(bars);
  std::vector<std::vector<std::size_t>> from(bars);
  const auto worth = [&](std::size_t t, std::size_t j) {
    return j < candidates[t].size() ? candidates[t][j].fit : thresholds[t];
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
                               same_lag(candidates[t][j].lag, candidates[t - 1][i].lag);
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
    if (state < candidates[t].size()) path[t] = candidates[t][state];
    if (t > 0) state = from[t][state];
  }
  return path;
}

PathRuns path_runs(std::uint64_t first_record_bar, const Path& path, std::size_t from) {
  PathRuns out;
  std::size_t t = from;
  // A bar that takes its own bar is the stems' own: neither repeat nor
  // unexplained.
  const auto own = [&](std::size_t k) {
    return path[k] && path[k]->source == first_record_bar + k && std::abs(path[k]->lag) <= kSameLag;
  };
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
    const Candidate first = *path[t];
    ++t;
    while (t < path.size() && path[t] && !own(t) && same_lag(path[t]->lag, path[t - 1]->lag)) ++t;
    out.runs.push_back(RepeatRun{first_record_bar + a, first.source, t - a, first.lag});
  }
  return out;
}

bool stems_make_record(double own_fit_median) { return own_fit_median >= kStemsMakeRecord; }

bool stems_made_record(const Arrangement& a) { return a.explained_threshold >= 0.5 * kStemsMakeRecord; }

MatchResult match_record(StemTables& t, const BarMeasurement& record,
                         const ProgressSink& progress) {
  progress(0.6, kMatching);
  MatchResult out;
  PairFits fits(t);
  out.own_fit_median = median(own_fits(t, record, fits));
  out.explained_threshold = 0.5 * out.own_fit_median;
  const std::uint64_t n = t.song_bars;

  const std::vector<float> mix = stem_mix(t.signals);
  t.stem_mix = mix;
  const CandidateSearch search(t, mix);
  LagSearch lags(mix, t.record, t.bar_frames, t.stem_bars);
  const LaggedFits lagged(t);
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
    std::vector<std::vector<std::int64_t>> found(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::uint64_t r = records[i];
      std::span<const double> correlation;
      if (next_scanned < scanned.size() && scanned[next_scanned] == r) correlation = correlations[next_scanned++];
      lists[r] = search.sources(r, correlation, r > 0 ? &lists[r - 1] : nullptr);
      // The lags the onsets find: those on a bar line join the grid's
      // sources, the others are fitted below. A bar its own bar explains
      // too well for another to be clearly better needs none.
      if (correlation.empty()) continue;
      for (std::int64_t lag : lags.lags(r, kFoundLags)) {
        const std::uint64_t s = source_bar_of(r, lag, t.bar_frames);
        if (same_lag(lag, grid_lag(r, s, t.bar_frames))) {
          if (s != r && s + 1 < t.stem_bars && std::find(lists[r].begin(), lists[r].end(), s) == lists[r].end()) {
            lists[r].insert(r < t.stem_bars ? lists[r].end() - 1 : lists[r].end(), s);
          }
        } else {
          found[i].push_back(lag);
        }
      }
    }
    const std::vector<std::vector<double>> fitted = fits.fits(records, std::span(lists).subspan(block, records.size()));
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::uint64_t r = records[i];
      for (std::size_t k = 0; k < lists[r].size(); ++k) {
        const bool own_bar = lists[r][k] == r;
        candidates[r].push_back(Candidate{lists[r][k], own_bar ? own[i] + kClearlyBetter : fitted[i][k],
                                          grid_lag(r, lists[r][k], t.bar_frames)});
      }
      add_off_grid(r, found[i], r > 0 ? &candidates[r - 1] : nullptr, lagged, t, candidates[r]);
      progress(0.6 + 0.3 * static_cast<double>(told++) / static_cast<double>(n), kMatching);
    }
  }
  if (!stems_make_record(out.own_fit_median)) {
    // Few of the record's bars play the stems' own: it was edited early
    // on, or it is another song's. Its bars' best sources tell which.
    const double matched = median(best_fits(candidates, record));
    if (matched < kMatchedMakesRecord) {
      // Nothing the stems play is this record: what would match would be
      // chance, so nothing is.
      t.stem_mix = {};
      return out;
    }
    out.explained_threshold = 0.5 * matched;
  }
  // Where the record does not cancel against the stems, the bars are
  // matched by how they sound.
  const CancellingBars cancelling = cancelling_bars(t, record, candidates);
  const BarFlags by_likeness = likeness_bars(cancelling.cancels);
  settle_cancelling_lags(candidates, cancelling, lagged, t);
  out.likeness = spans_of(by_likeness);
  std::vector<double> thresholds(n, out.explained_threshold);
  if (!out.likeness.empty()) {
    out.likeness_fits = std::make_shared<const LikenessFits>(t);
    out.by_likeness = by_likeness;
    t.likeness = out.likeness_fits.get();
    t.by_likeness = out.by_likeness;
    widen_likeness_candidates(candidates, by_likeness, search, t);
    const double threshold = fit_by_likeness(t, record, by_likeness, candidates, *out.likeness_fits);
    join_likeness_lags(candidates, by_likeness, t.bar_frames);
    for (std::uint64_t r = 0; r < n; ++r) {
      if (by_likeness[r]) thresholds[r] = threshold;
    }
  }
  Path path = best_path(candidates, thresholds);
  fold_switch_bars(path, t, by_likeness, out.likeness_fits.get());
  settle_own_lags(path, cancelling.lags);
  out.uncertain = spans_of(unsure_bars(path, candidates, by_likeness, t));
  BarFlags diverging(t.stem_bars, 0);
  for (std::uint64_t d = 0; d < t.stem_bars && d < path.size(); ++d) {
    diverging[d] = !path[d] || path[d]->source != d || !same_lag(path[d]->lag, 0);
  }
  t.diverging = diverging;
  const PathRuns found = path_runs(0, path, 0);
  out.unexplained = found.unexplained;
  std::vector<RepeatRun> runs;
  for (const RepeatRun& run : with_slipped_own_bars(found.runs, path)) {
    if (!off_grid(run, t.bar_frames)) {
      runs.push_back(best_neighbour_source(run, t));
    } else {
      // Settled to a block, a lag off the grid is a few frames from where
      // the record plays the stems; the verdicts weigh the stems there.
      runs.push_back(matched_by_likeness(run, t) ? run : exact_lag(run, t));
    }
  }
  out.repeats = place_repeats(runs, t);
  // All were this phase's own.
  t.stem_mix = {};
  t.diverging = {};
  t.by_likeness = {};
  t.likeness = nullptr;
  return out;
}

}  // namespace sorvani::arrange
