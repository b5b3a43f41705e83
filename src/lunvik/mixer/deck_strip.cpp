#include "lunvik/mixer/deck_strip.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "keltra-dsp/src/primitives.h"

namespace sorvani::mixer {
namespace {

constexpr double kLowSplitHz = 250.0;
constexpr double kHighSplitHz = 2500.0;
constexpr double kSmoothingSeconds = 0.005;
constexpr double kFilterDamping = 1.1;
constexpr double kFullyWetPosition = 0.05;

void drop_front(std::vector<double>& values, std::size_t n) {
  values.erase(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
}

void drop_front(std::vector<float>& values, std::size_t n) {
  values.erase(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace

ControlTrack::ControlTrack(const std::vector<mix::ControlEvent>& controls, std::string_view control)
    : filter_(control == "filter") {
  // A change whose `from` is not a number is never in force.
  for (const mix::ControlEvent& c : controls) {
    if (c.control == control && !std::isnan(c.from)) events_.push_back(c);
  }
  // The one in force at t is then the last begun: the latest `from`, then
  // the greater order, then the later in the list.
  std::stable_sort(events_.begin(), events_.end(),
                   [](const mix::ControlEvent& a, const mix::ControlEvent& b) {
                     return a.from < b.from || (a.from == b.from && a.order < b.order);
                   });
}

double ControlTrack::factor_at(double t) {
  while (next_ < events_.size() && events_[next_].from <= t) ++next_;
  const double value = next_ == 0 ? 0.0 : mix::ramp_level_at(events_[next_ - 1], t);
  if (filter_) return value;
  if (value == -std::numeric_limits<double>::infinity()) return 0.0;
  return std::pow(10.0, value / 20.0);
}

DeckStrip::DeckStrip(const mix::PlanDeck& deck, double sample_rate, double origin,
                     std::uint64_t frames)
    : sample_rate_(sample_rate),
      origin_(origin),
      frames_(frames),
      low_(deck.controls, "low"),
      mid_(deck.controls, "mid"),
      high_(deck.controls, "high"),
      gain_(deck.controls, "gain"),
      filter_(deck.controls, "filter") {
  smoothing_ = std::exp(-1.0 / (kSmoothingSeconds * sample_rate));
  on_reset();
}

void DeckStrip::on_reset() {
  for (ControlTrack* track : {&low_, &mid_, &high_, &gain_, &filter_}) track->rewind();
  levels_known_ = false;
  const Levels start = levels_at(origin_);
  smoothed_ = {start.low, start.mid, start.high, start.gain, start.filter};
  svf_[0] = svf_[1] = FilterChannel{};
  terms_ = FilterTerms{};
  // Every buffer at its largest now, on the thread that builds the graph:
  // the workers that run the strip then never allocate.
  for (int ch = 0; ch < 2; ++ch) {
    x_[ch].clear();
    x_[ch].reserve(kBlockFrames + 2 * kWindowMargin + dsp::kDefaultMaxBlockFrames);
    out_[ch].clear();
    out_[ch].reserve(2 * kBlockFrames + dsp::kDefaultMaxBlockFrames);
    low_band_[ch].reserve(kBlockFrames + kWindowMargin);
    high_band_[ch].reserve(kBlockFrames + kWindowMargin);
  }
  window_base_ = received_ = sounded_until_ = next_block_ = out_base_ = 0;
}

DeckStrip::Levels DeckStrip::levels_at(double t) {
  // A sub-block starts where the one before ended: its levels are known.
  if (levels_known_ && t == levels_time_) return levels_;
  levels_ = {low_.factor_at(t), mid_.factor_at(t), high_.factor_at(t), gain_.factor_at(t),
             filter_.factor_at(t)};
  levels_time_ = t;
  levels_known_ = true;
  return levels_;
}

// The filter's coefficient only changes while its smoothed position moves:
// a position that stands keeps the terms it had, and one that still creeps
// towards a rest it has all but reached keeps the coefficient of the
// cutoff it already gives.
const DeckStrip::FilterTerms& DeckStrip::filter_terms(double v) {
  if (terms_.known && terms_.position == v) return terms_;
  const double cutoff = filter_cutoff(v);
  if (!terms_.known || terms_.cutoff != cutoff) {
    const double g = std::tan(kdsp::kPi * std::min(cutoff / sample_rate_, 0.49));
    terms_.cutoff = cutoff;
    terms_.a1 = 1.0 / (1.0 + g * (g + kFilterDamping));
    terms_.a2 = g * terms_.a1;
    terms_.a3 = g * terms_.a2;
  }
  terms_.position = v;
  terms_.wet = std::min(std::fabs(v) / kFullyWetPosition, 1.0);
  terms_.known = true;
  return terms_;
}

void DeckStrip::take(const float* left, const float* right, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    x_[0].push_back(left[i]);
    x_[1].push_back(right[i]);
    // Not a number counts as sound too.
    if (!(left[i] == 0.0f) || !(right[i] == 0.0f)) sounded_until_ = received_ + i + 1;
  }
  received_ += n;
}

void DeckStrip::run_whole_windows() {
  while (next_block_ < frames_) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockFrames, frames_ - next_block_));
    if (received_ < next_block_ + n + kWindowMargin) return;
    run_block(next_block_, n);
    next_block_ += n;
  }
}

void DeckStrip::run_block(std::uint64_t b, std::size_t n) {
  const std::uint64_t base = b > kWindowMargin ? b - kWindowMargin : 0;
  if (base > window_base_) {
    const std::size_t drop = static_cast<std::size_t>(base - window_base_);
    drop_front(x_[0], drop);
    drop_front(x_[1], drop);
    window_base_ = base;
  }
  // A window of silence through a filter at rest gives silence: only the
  // smoothed controls move on.
  const bool silent = sounded_until_ <= base && svf_[0].s1 == 0 && svf_[0].s2 == 0 &&
                      svf_[1].s1 == 0 && svf_[1].s2 == 0;
  if (!silent) band_split(b, n, base);
  strip_block(b, n, base, silent);
}

// Each band from rest forward over the whole window, then from rest
// backward; the backward pass stops at the block's first frame, as
// nothing before it is heard from this window. The four filters (two
// bands, two channels) share one loop: each is its own chain of steps, so
// running them side by side changes no bit and keeps the processor busy.
void DeckStrip::band_split(std::uint64_t b, std::size_t n, std::uint64_t base) {
  const std::size_t warm = static_cast<std::size_t>(b - base);
  const std::size_t span = n + kWindowMargin;
  const kdsp::BiquadCoefficients low = kdsp::design_low_pass(kLowSplitHz, sample_rate_);
  const kdsp::BiquadCoefficients high = kdsp::design_high_pass(kHighSplitHz, sample_rate_);
  for (int ch = 0; ch < 2; ++ch) {
    low_band_[ch].resize(span);
    high_band_[ch].resize(span);
  }
  const double* xl = x_[0].data();
  const double* xr = x_[1].data();
  double* ll = low_band_[0].data();
  double* lr = low_band_[1].data();
  double* hl = high_band_[0].data();
  double* hr = high_band_[1].data();
  kdsp::BiquadState f_ll, f_lr, f_hl, f_hr;
  for (std::size_t i = 0; i < warm; ++i) {
    (void)kdsp::biquad_step(low, f_ll, xl[i]);
    (void)kdsp::biquad_step(low, f_lr, xr[i]);
    (void)kdsp::biquad_step(high, f_hl, xl[i]);
    (void)kdsp::biquad_step(high, f_hr, xr[i]);
  }
  for (std::size_t i = 0; i < span; ++i) {
    ll[i] = kdsp::biquad_step(low, f_ll, xl[warm + i]);
    lr[i] = kdsp::biquad_step(low, f_lr, xr[warm + i]);
    hl[i] = kdsp::biquad_step(high, f_hl, xl[warm + i]);
    hr[i] = kdsp::biquad_step(high, f_hr, xr[warm + i]);
  }
  kdsp::BiquadState b_ll, b_lr, b_hl, b_hr;
  for (std::size_t i = span; i-- > 0;) {
    ll[i] = kdsp::biquad_step(low, b_ll, ll[i]);
    lr[i] = kdsp::biquad_step(low, b_lr, lr[i]);
    hl[i] = kdsp::biquad_step(high, b_hl, hl[i]);
    hr[i] = kdsp::biquad_step(high, b_hr, hr[i]);
  }
}

void DeckStrip::strip_block(std::uint64_t b, std::size_t n, std::uint64_t base, bool silent) {
  const std::size_t warm = static_cast<std::size_t>(b - base);
  const double smoothing = smoothing_;
  Smoothed& s = smoothed_;
  for (std::size_t o = 0; o < n; o += kChunkFrames) {
    const std::size_t m = std::min(kChunkFrames, n - o);
    const double t0 = origin_ + static_cast<double>(b + o);
    const Levels c0 = levels_at(t0);
    const Levels c1 = levels_at(t0 + static_cast<double>(m));
    for (std::size_t i = 0; i < m; ++i) {
      const double h = static_cast<double>(i) / static_cast<double>(m);
      s.low = kdsp::one_pole_step(s.low, c0.low + h * (c1.low - c0.low), smoothing);
      s.mid = kdsp::one_pole_step(s.mid, c0.mid + h * (c1.mid - c0.mid), smoothing);
      s.high = kdsp::one_pole_step(s.high, c0.high + h * (c1.high - c0.high), smoothing);
      s.gain = kdsp::one_pole_step(s.gain, c0.gain + h * (c1.gain - c0.gain), smoothing);
      s.filter = kdsp::one_pole_step(s.filter, c0.filter + h * (c1.filter - c0.filter), smoothing);
      if (silent) {
        out_[0].push_back(0.0f);
        out_[1].push_back(0.0f);
        continue;
      }
      const double v = s.filter;
      const FilterTerms& f = filter_terms(v);
      const std::size_t at = o + i;
      for (int ch = 0; ch < 2; ++ch) {
        const double x = x_[ch][warm + at];
        const double lo = low_band_[ch][at];
        const double hi = high_band_[ch][at];
        const double y = s.low * lo + s.mid * (x - lo - hi) + s.high * hi;
        // The trapezoidal state-variable filter runs on every frame, wet or
        // dry, so a sweep that starts later finds the state it would have.
        FilterChannel& st = svf_[ch];
        const double d = y - st.s2;
        const double bp = f.a1 * st.s1 + f.a2 * d;
        const double lp = st.s2 + f.a2 * st.s1 + f.a3 * d;
        st.s1 = 2 * bp - st.s1;
        st.s2 = 2 * lp - st.s2;
        const double filtered = v < 0 ? lp : y - kFilterDamping * bp - lp;
        // Dry, the blend is the voice itself (a filter that went wild still
        // spoils it, as the blend would).
        const double out = f.wet == 0 && std::isfinite(filtered)
                               ? y
                               : (1 - f.wet) * y + f.wet * filtered;
        out_[ch].push_back(static_cast<float>(out * s.gain));
      }
    }
  }
}

void DeckStrip::emit(std::uint64_t position, float* left, float* right, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t q = position + i;
    float l = 0.0f, r = 0.0f;
    if (q >= kStripLatency && q - kStripLatency >= out_base_) {
      const std::uint64_t k = q - kStripLatency - out_base_;
      if (k < out_[0].size()) {
        l = out_[0][static_cast<std::size_t>(k)];
        r = out_[1][static_cast<std::size_t>(k)];
      }
    }
    left[i] = l;
    right[i] = r;
  }
  release_before(position + n);
}

// Output for graph positions before `position` has been handed on.
void DeckStrip::release_before(std::uint64_t position) {
  if (position <= kStripLatency || position - kStripLatency <= out_base_) return;
  const std::size_t drop = static_cast<std::size_t>(
      std::min<std::uint64_t>(position - kStripLatency - out_base_, out_[0].size()));
  drop_front(out_[0], drop);
  drop_front(out_[1], drop);
  out_base_ += drop;
}

void DeckStrip::on_process(dsp::ProcessContext& context) {
  const std::size_t n = std::min(context.left.size(), context.right.size());
  if (context.position > received_) {
    const std::vector<float> silence(static_cast<std::size_t>(
        std::min<std::uint64_t>(context.position - received_, kBlockFrames)));
    while (received_ < context.position) {
      const std::size_t gap = static_cast<std::size_t>(
          std::min<std::uint64_t>(context.position - received_, silence.size()));
      take(silence.data(), silence.data(), gap);
      run_whole_windows();
      release_before(received_);
    }
  }
  take(context.left.data(), context.right.data(), n);
  run_whole_windows();
  emit(context.position, context.left.data(), context.right.data(), n);
}

}  // namespace sorvani::mixer
