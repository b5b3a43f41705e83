#include "daw/arrange/lags.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <deque>

#include "daw/arrange/stems.h"

namespace sorvani::arrange {
namespace {

// A peak is the largest value within this many spectra and bins of it;
// each spectrum keeps its strongest few.
constexpr std::size_t kPeakHops = 3;
constexpr std::int64_t kPeakBins = 2;
constexpr std::size_t kPeaksPerHop = 3;
// Each peak is paired with the next few that follow it within this many
// spectra and bins.
constexpr std::size_t kFanOut = 4;
constexpr std::uint32_t kPairHops = 31;
constexpr std::int64_t kPairBins = 31;
// A pair the mix holds more often than this tells no place in it.
constexpr std::ptrdiff_t kCommonPair = 48;
// The voted lags that are ranked again by the sound, and the share of the
// best one's likeness below which a lag is not given.
constexpr std::size_t kVotedLags = 12;
constexpr double kNearBest = 0.5;
// The distance a voted lag is settled within, in frames: first in steps
// of four blocks over the signals summed four blocks at a time, then in
// steps of a block within one such step of the best.
constexpr std::int64_t kCoarseReach = static_cast<std::int64_t>(kSpectrumHop);
constexpr std::int64_t kFineStep = 16;
constexpr std::int64_t kMiddleStep = 4 * kFineStep;

struct Peak {
  std::uint32_t at = 0;
  std::uint32_t bin = 0;
};

// The strongest local maxima of every spectrum, in time order: a value is
// one when nothing within kPeakHops spectra and kPeakBins bins is larger,
// and it stands above its spectrum's mean.
// The largest value within kPeakBins bins of each bin.
Spectrum nearby_max(const Spectrum& s) {
  Spectrum out{};
  const auto bins = static_cast<std::int64_t>(kSpectrumBins);
  for (std::int64_t f = 0; f < bins; ++f) {
    float m = s[static_cast<std::size_t>(f)];
    for (std::int64_t g = std::max<std::int64_t>(f - kPeakBins, 0); g <= std::min(f + kPeakBins, bins - 1); ++g) {
      m = std::max(m, s[static_cast<std::size_t>(g)]);
    }
    out[static_cast<std::size_t>(f)] = m;
  }
  return out;
}

std::vector<Peak> peaks_of(Signal decimated) {
  Spectra spectra(decimated);
  const std::size_t hops = spectra.count();
  std::deque<Spectrum> window;
  std::deque<Spectrum> nearby;  // each spectrum's nearby_max
  std::vector<Peak> peaks;
  for (std::size_t next = 0; next < hops + kPeakHops; ++next) {
    window.push_back(next < hops ? spectra.at(next) : Spectrum{});
    nearby.push_back(nearby_max(window.back()));
    if (window.size() > 2 * kPeakHops + 1) {
      window.pop_front();
      nearby.pop_front();
    }
    if (next < kPeakHops) continue;
    const std::size_t hop = next - kPeakHops;
    const std::size_t middle = window.size() - 1 - kPeakHops;
    const Spectrum& s = window[middle];
    double mean = 0.0;
    for (float v : s) mean += v;
    mean /= static_cast<double>(kSpectrumBins);
    std::vector<std::pair<float, std::uint32_t>> found;
    for (std::size_t f = 0; f < kSpectrumBins; ++f) {
      const float v = s[f];
      if (!(v > 1e-7f) || !(v > mean)) continue;
      // Most values lie below one near them: only the others are looked
      // at value by value, for the ties.
      bool below = false;
      for (const Spectrum& m : nearby) below = below || m[f] > v;
      if (below) continue;
      bool largest = true;
      for (std::size_t w = 0; w < window.size() && largest; ++w) {
        for (std::int64_t d = -kPeakBins; d <= kPeakBins && largest; ++d) {
          const std::int64_t g = static_cast<std::int64_t>(f) + d;
          if ((w == middle && d == 0) || g < 0 || g >= static_cast<std::int64_t>(kSpectrumBins)) continue;
          // Of two equal values the earlier is the peak.
          const float u = window[w][static_cast<std::size_t>(g)];
          largest = w < middle || (w == middle && d < 0) ? u < v : u <= v;
        }
      }
      if (largest) found.emplace_back(v, static_cast<std::uint32_t>(f));
    }
    std::sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    if (found.size() > kPeaksPerHop) found.resize(kPeaksPerHop);
    std::sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.second < y.second; });
    for (const auto& [v, f] : found) peaks.push_back(Peak{static_cast<std::uint32_t>(hop), f});
  }
  return peaks;
}

std::uint32_t key_of(const Peak& a, const Peak& b) {
  const auto rise = static_cast<std::uint32_t>(static_cast<std::int64_t>(b.bin) - static_cast<std::int64_t>(a.bin) + 32);
  return (a.bin << 11) | (rise << 5) | (b.at - a.at);
}

std::vector<float> fours_of(Signal s) {
  std::vector<float> out(s.size(), 0.0f);
  for (std::size_t k = 0; k < s.size(); ++k) {
    float sum = 0.0f;
    for (std::size_t m = 0; m < kMiddleStep / 16 && k + m < s.size(); ++m) sum += s[k + m];
    out[k] = sum;
  }
  return out;
}

// The spectra record bar r covers.
std::pair<std::uint32_t, std::uint32_t> hops_of_bar(std::uint64_t r, double bar_frames) {
  return {static_cast<std::uint32_t>(std::floor(static_cast<double>(r) * bar_frames / kSpectrumHop)),
          static_cast<std::uint32_t>(std::floor(static_cast<double>(r + 1) * bar_frames / kSpectrumHop))};
}

}  // namespace

bool plays_a_source(std::uint64_t r, std::int64_t lag, double bar_frames, std::uint64_t stem_bars) {
  const double start = static_cast<double>(r) - static_cast<double>(lag) / bar_frames;
  // A shift of whole bars puts the start on a bar line, give or take the
  // rounding of frames.
  return stem_bars >= 2 && start > -0.5 && std::floor(start + 1e-6) <= static_cast<double>(stem_bars - 2);
}

std::vector<Landmark> landmarks_of(Signal decimated) {
  const std::vector<Peak> peaks = peaks_of(decimated);
  std::vector<Landmark> marks;
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    std::size_t paired = 0;
    for (std::size_t j = i + 1; j < peaks.size() && paired < kFanOut; ++j) {
      if (peaks[j].at == peaks[i].at) continue;
      if (peaks[j].at - peaks[i].at > kPairHops) break;
      const std::int64_t rise = static_cast<std::int64_t>(peaks[j].bin) - static_cast<std::int64_t>(peaks[i].bin);
      if (rise < -kPairBins || rise > kPairBins) continue;
      marks.push_back(Landmark{key_of(peaks[i], peaks[j]), peaks[i].at});
      ++paired;
    }
  }
  std::sort(marks.begin(), marks.end(), [](const Landmark& x, const Landmark& y) {
    return x.key < y.key || (x.key == y.key && x.at < y.at);
  });
  return marks;
}

LagSearch::LagSearch(Signal stem_mix, Signal record, double bar_frames, std::uint64_t stem_bars)
    : mix_(stem_mix),
      record_(record),
      bar_frames_(bar_frames),
      stem_bars_(stem_bars),
      mix_fours_(fours_of(stem_mix)),
      record_fours_(fours_of(record)),
      mix_marks_(landmarks_of(stem_mix)),
      record_marks_(landmarks_of(record)) {
  std::sort(record_marks_.begin(), record_marks_.end(), [](const Landmark& x, const Landmark& y) {
    return x.at < y.at || (x.at == y.at && x.key < y.key);
  });
}

std::vector<std::int64_t> LagSearch::lags(std::uint64_t r, std::size_t count) const {
  if (stem_bars_ < 2) return {};
  const auto [first, end] = hops_of_bar(r, bar_frames_);
  const auto from = std::lower_bound(record_marks_.begin(), record_marks_.end(), first,
                                     [](const Landmark& m, std::uint32_t at) { return m.at < at; });
  // Each pair of the bar found in the mix votes for the lag, in spectra,
  // between where the two lie.
  std::vector<std::int64_t> votes;
  for (auto mark = from; mark != record_marks_.end() && mark->at < end; ++mark) {
    const auto [a, b] = std::equal_range(mix_marks_.begin(), mix_marks_.end(), *mark,
                                         [](const Landmark& x, const Landmark& y) { return x.key < y.key; });
    // A pair the mix holds everywhere (a held tone, noise) tells no place,
    // and looking it up would cost the more the longer the song.
    if (b - a > kCommonPair) continue;
    for (auto m = a; m != b; ++m) votes.push_back(static_cast<std::int64_t>(mark->at) - static_cast<std::int64_t>(m->at));
  }
  if (votes.empty()) return {};
  std::sort(votes.begin(), votes.end());
  // Votes a spectrum either side count too: a splice seldom lies on the
  // spectra's own steps.
  std::vector<std::pair<std::int64_t, std::size_t>> counted;
  for (std::size_t i = 0; i < votes.size();) {
    std::size_t j = i;
    while (j < votes.size() && votes[j] == votes[i]) ++j;
    counted.emplace_back(votes[i], j - i);
    i = j;
  }
  std::vector<std::pair<std::size_t, std::int64_t>> voted;
  for (std::size_t k = 0; k < counted.size(); ++k) {
    std::size_t n = counted[k].second;
    if (k > 0 && counted[k - 1].first == counted[k].first - 1) n += counted[k - 1].second;
    if (k + 1 < counted.size() && counted[k + 1].first == counted[k].first + 1) n += counted[k + 1].second;
    const std::int64_t lag = counted[k].first * static_cast<std::int64_t>(kSpectrumHop);
    if (n < 2 || !plays_a_source(r, lag, bar_frames_, stem_bars_)) continue;
    voted.emplace_back(n, counted[k].first);
  }
  std::stable_sort(voted.begin(), voted.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  std::vector<std::int64_t> kept;
  for (const auto& [n, lag] : voted) {
    if (kept.size() >= kVotedLags) break;
    if (std::none_of(kept.begin(), kept.end(), [&](std::int64_t k) { return std::abs(k - lag) < 2; })) {
      kept.push_back(lag);
    }
  }
  // Ranked again by the sound, summed four blocks at a time, then settled
  // to the block.
  std::vector<std::pair<double, std::int64_t>> ranked;
  for (std::int64_t lag : kept) {
    ranked.push_back(best_near(r, lag * static_cast<std::int64_t>(kSpectrumHop), kCoarseReach, kMiddleStep,
                               kMiddleStep / 16));
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  std::vector<std::int64_t> out;
  // A lag that sounds far less like the bar than the best is a beat the
  // drums repeat, not a place the record plays.
  for (std::size_t k = 0; k < ranked.size() && out.size() < count && ranked[k].first >= kNearBest * ranked[0].first;
       ++k) {
    const std::int64_t lag = best_near(r, ranked[k].second, kMiddleStep, kFineStep, 1).second;
    if (std::find(out.begin(), out.end(), lag) == out.end()) out.push_back(lag);
  }
  return out;
}

double LagSearch::score(std::uint64_t r, std::int64_t lag, std::int64_t sum) const {
  const auto start = static_cast<std::int64_t>(round_frame(static_cast<double>(r) * bar_frames_ / 16.0));
  const auto length = static_cast<std::int64_t>(std::floor(bar_frames_ / 16.0));
  const std::int64_t shift = lag / 16;
  // Only the sums whose blocks lie inside both signals count; the others
  // hold nothing. Those are taken first, so the loop reads without checks.
  const auto record_size = static_cast<std::int64_t>(record_.size());
  const auto mix_size = static_cast<std::int64_t>(mix_.size());
  const std::int64_t lowest = std::max<std::int64_t>({0, -start, shift - start});
  const std::int64_t first = (lowest + sum - 1) / sum * sum;
  const std::int64_t highest = std::min({length, record_size - start, mix_size - start + shift});
  // Sums of four are read where they were made once for all.
  const bool fours = sum == kMiddleStep / 16;
  const float* x = (fours ? record_fours_.data() : record_.data()) + start;
  const float* y = (fours ? mix_fours_.data() : mix_.data()) + start - shift;
  const std::int64_t step = fours ? 1 : sum;
  double products = 0.0, energy = 0.0;
  for (std::int64_t i = first; i + sum <= highest; i += sum) {
    double a = 0.0, b = 0.0;
    for (std::int64_t m = 0; m < sum; m += step) {
      a += x[i + m];
      b += y[i + m];
    }
    products += a * b;
    energy += b * b;
  }
  return energy > 0.0 ? products / std::sqrt(energy) : 0.0;
}

std::pair<double, std::int64_t> LagSearch::best_near(std::uint64_t r, std::int64_t centre, std::int64_t reach,
                                                     std::int64_t step, std::int64_t sum) const {
  std::int64_t best = centre;
  double best_score = score(r, centre, sum);
  for (std::int64_t lag = centre - reach; lag <= centre + reach; lag += step) {
    const double s = score(r, lag, sum);
    if (s > best_score) {
      best_score = s;
      best = lag;
    }
  }
  return {best_score, best};
}

}  // namespace sorvani::arrange
