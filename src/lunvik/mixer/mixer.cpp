#include "lunvik/mixer/mixer.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "daw/dsp/dynamics.h"
#include "keltra-dsp/src/primitives.h"
#include "lunvik/mixer/deck_effects.h"

namespace sorvani::mixer {
namespace {

constexpr double kU64Range = 18446744073709551616.0;  // 2^64

std::uint64_t saturated_u64(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= kU64Range) return UINT64_MAX;
  return static_cast<std::uint64_t>(x);
}

std::int64_t saturated_i64(double x) {
  if (x != x) return 0;
  if (x >= 9223372036854775808.0) return INT64_MAX;
  if (x < -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(x);
}

constexpr double kLowSplitHz = 250.0;
constexpr double kHighSplitHz = 2500.0;
constexpr double kFadeSeconds = 0.003;
constexpr double kSmoothingSeconds = 0.005;
constexpr double kFilterDamping = 1.1;
constexpr double kFullyWetPosition = 0.05;

struct Smoothed {
  double low = 1, mid = 1, high = 1, gain = 1, filter = 0;
};

struct FilterChannel {
  double s1 = 0, s2 = 0;
};

struct Controls {
  double low, mid, high, gain, filter;
};

// A deck's control changes split by control, each in plan order (so a tie
// still goes to the later one), looked up ten times a sub-block.
struct DeckControls {
  std::vector<mix::ControlEvent> low, mid, high, gain, filter;
};

DeckControls split_controls(const std::vector<mix::ControlEvent>& controls) {
  DeckControls split;
  for (const mix::ControlEvent& c : controls) {
    if (c.control == "low") split.low.push_back(c);
    else if (c.control == "mid") split.mid.push_back(c);
    else if (c.control == "high") split.high.push_back(c);
    else if (c.control == "gain") split.gain.push_back(c);
    else if (c.control == "filter") split.filter.push_back(c);
  }
  return split;
}

struct Deck {
  const mix::PlanDeck* plan = nullptr;
  TrackAudio track;
  std::vector<mix::Segment> segments;  // sorted by `from`
  // The segments that may cover the chunk being rendered, by index.
  std::vector<std::size_t> candidates;
  DeckControls controls;
  DeckEffects effects;
  std::vector<float> left, right;  // rendered voice, render indices [base, position)
  std::uint64_t base = 0;
  std::uint64_t position = 0;
  double origin = 0;
  double sample_rate = 0;
  FilterChannel filter[2];
  Smoothed smoothed;
  double coefficient = 0;
  // The band split's scratch, kept across blocks: the window as doubles,
  // and per channel its low and high bands.
  std::vector<double> x, low[2], high[2];
};

Controls controls_at(const DeckControls& c, double t) {
  return {control_factor(c.low, "low", t), control_factor(c.mid, "mid", t),
          control_factor(c.high, "high", t), control_factor(c.gain, "gain", t),
          control_factor(c.filter, "filter", t)};
}

Deck new_deck(const mix::PlanDeck& plan, std::span<const TrackAudio> tracks, double sample_rate,
              double origin) {
  Deck deck;
  deck.plan = &plan;
  deck.track = tracks[plan.track];
  deck.segments = plan.segments;
  std::stable_sort(deck.segments.begin(), deck.segments.end(),
                   [](const mix::Segment& a, const mix::Segment& b) {
                     return std::strong_order(a.from, b.from) < 0;
                   });
  deck.effects = make_deck_effects(plan);
  deck.controls = split_controls(plan.controls);
  deck.origin = origin;
  deck.sample_rate = sample_rate;
  const Controls c = controls_at(deck.controls, origin);
  deck.smoothed = {c.low, c.mid, c.high, c.gain, c.filter};
  deck.coefficient = std::exp(-1.0 / (kSmoothingSeconds * sample_rate));
  return deck;
}

// The segments that can cover any frame of [t0, t1): the others cannot be
// the one found for a frame of the chunk, so each frame scans only these.
void gather_candidates(Deck& deck, double t0, double t1) {
  deck.candidates.clear();
  for (std::size_t i = 0; i < deck.segments.size(); ++i) {
    const mix::Segment& s = deck.segments[i];
    if (s.from < t1 && s.to > t0) deck.candidates.push_back(i);
  }
}

// The segment playing at t: the last in sorted order that covers it.
std::ptrdiff_t segment_at(const Deck& deck, double t) {
  for (std::size_t k = deck.candidates.size(); k-- > 0;) {
    const mix::Segment& s = deck.segments[deck.candidates[k]];
    if (s.from <= t && t < s.to) return static_cast<std::ptrdiff_t>(deck.candidates[k]);
  }
  return -1;
}

struct StereoSample {
  float left = 0, right = 0;
};

StereoSample track_frame(const TrackAudio& track, double x) {
  return {interpolated_sample(track.samples, 0, x), interpolated_sample(track.samples, 1, x)};
}

// One voice frame of a deck at set time t (before effects).
StereoSample voice_frame(const Deck& deck, double t) {
  const std::ptrdiff_t index = segment_at(deck, t);
  if (index < 0) return {};
  const mix::Segment& seg = deck.segments[index];
  const double sr = deck.sample_rate;
  const double fade = kFadeSeconds * sr;
  double f = 1.0;
  if (!seg.seamless && t - seg.from < fade) f = (t - seg.from) / fade;
  const std::size_t next = static_cast<std::size_t>(index) + 1;
  const bool runs_on = next < deck.segments.size() && deck.segments[next].seamless &&
                       std::fabs(deck.segments[next].from - seg.to) < 1.0;
  if (!runs_on && seg.to - t < fade) f *= std::max((seg.to - t) / fade, 0.0);
  const double q = (t - seg.from) / sr * seg.rate + seg.pos;
  const double rate = static_cast<double>(deck.track.sample_rate);
  StereoSample frame;
  if (!seg.looped || !(seg.looped->length > 0)) {
    frame = track_frame(deck.track, q * rate);
  } else {
    const double a = seg.looped->start;
    const double w_len = seg.looped->length;
    double w = std::fmod(q - a, w_len);
    if (w < 0) w += w_len;
    w += a;
    const double cross = std::min(seg.rate * kFadeSeconds, w_len * 0.25);
    const double seam = a + w_len - cross;
    if (q >= seam && w > seam) {
      // Near the loop's end the audio just before the loop start fades in;
      // it continues into the loop start at the wrap, so the seam is smooth.
      const double k = (w - seam) / cross;
      const StereoSample end = track_frame(deck.track, w * rate);
      const StereoSample before = track_frame(deck.track, (w - w_len) * rate);
      frame = {static_cast<float>((1 - k) * end.left + k * before.left),
               static_cast<float>((1 - k) * end.right + k * before.right)};
    } else {
      frame = track_frame(deck.track, w * rate);
    }
  }
  const float gain = static_cast<float>(f);
  return {frame.left * gain, frame.right * gain};
}

// Renders m voice frames from the deck's position, runs its effects over
// them and appends them to its buffers.
void render_chunk(Deck& deck, std::size_t m, double tempo) {
  float left[kChunkFrames];
  float right[kChunkFrames];
  const double t0 = deck.origin + static_cast<double>(deck.position);
  gather_candidates(deck, t0, t0 + static_cast<double>(m));
  for (std::size_t i = 0; i < m; ++i) {
    const StereoSample s = voice_frame(deck, t0 + static_cast<double>(i));
    left[i] = s.left;
    right[i] = s.right;
  }
  const EffectChunk chunk{deck.plan, t0, m, deck.sample_rate, tempo};
  run_deck_effects(deck.effects, chunk, left, right);
  deck.left.insert(deck.left.end(), left, left + m);
  deck.right.insert(deck.right.end(), right, right + m);
  deck.position += m;
}

void render_ahead(Deck& deck, std::uint64_t until, double tempo) {
  while (deck.position < until) {
    render_chunk(deck, static_cast<std::size_t>(std::min<std::uint64_t>(kChunkFrames, until - deck.position)),
                 tempo);
  }
}

void trim(Deck& deck, std::uint64_t block_start) {
  const std::uint64_t keep_from = block_start > kWindowMargin ? block_start - kWindowMargin : 0;
  if (deck.base >= keep_from) return;
  const std::uint64_t drop = keep_from - deck.base;
  deck.left.erase(deck.left.begin(), deck.left.begin() + static_cast<std::ptrdiff_t>(drop));
  deck.right.erase(deck.right.begin(), deck.right.begin() + static_cast<std::ptrdiff_t>(drop));
  deck.base = keep_from;
}

// The state-variable filter's low-pass and high-pass outputs for one sample.
struct FilterOut {
  double low, high;
};

FilterOut svf_step(FilterChannel& s, double g, double y) {
  const double a1 = 1.0 / (1.0 + g * (g + kFilterDamping));
  const double a2 = g * a1;
  const double a3 = g * a2;
  const double d = y - s.s2;
  const double bp = a1 * s.s1 + a2 * d;
  const double lp = s.s2 + a2 * s.s1 + a3 * d;
  s.s1 = 2 * bp - s.s1;
  s.s2 = 2 * lp - s.s2;
  return {lp, y - kFilterDamping * bp - lp};
}

// The deck's strip over one block of n frames into out (zeroed by the
// caller), with the block starting at render index b.
void run_strip(Deck& deck, std::uint64_t b, std::size_t n, float* out_left, float* out_right) {
  const std::size_t window = deck.left.size();
  const double sr = deck.sample_rate;
  deck.x.resize(window);
  for (int ch = 0; ch < 2; ++ch) {
    const std::vector<float>& source = ch == 0 ? deck.left : deck.right;
    for (std::size_t i = 0; i < window; ++i) deck.x[i] = source[i];
    deck.low[ch].resize(window);
    deck.high[ch].resize(window);
    zero_phase_biquad(deck.x, kLowSplitHz, sr, false, deck.low[ch]);
    zero_phase_biquad(deck.x, kHighSplitHz, sr, true, deck.high[ch]);
  }
  const std::size_t offset = static_cast<std::size_t>(b - deck.base);
  const double smoothing = deck.coefficient;
  for (std::size_t o = 0; o < n; o += kChunkFrames) {
    const std::size_t m = std::min(kChunkFrames, n - o);
    const double t0 = deck.origin + static_cast<double>(b + o);
    const Controls c0 = controls_at(deck.controls, t0);
    const Controls c1 = controls_at(deck.controls, t0 + static_cast<double>(m));
    for (std::size_t i = 0; i < m; ++i) {
      const double h = static_cast<double>(i) / static_cast<double>(m);
      Smoothed& s = deck.smoothed;
      s.low = kdsp::one_pole_step(s.low, c0.low + h * (c1.low - c0.low), smoothing);
      s.mid = kdsp::one_pole_step(s.mid, c0.mid + h * (c1.mid - c0.mid), smoothing);
      s.high = kdsp::one_pole_step(s.high, c0.high + h * (c1.high - c0.high), smoothing);
      s.gain = kdsp::one_pole_step(s.gain, c0.gain + h * (c1.gain - c0.gain), smoothing);
      s.filter = kdsp::one_pole_step(s.filter, c0.filter + h * (c1.filter - c0.filter), smoothing);
      const double v = s.filter;
      const double g = std::tan(kdsp::kPi * std::min(filter_cutoff(v) / sr, 0.49));
      const double wet = std::min(std::fabs(v) / kFullyWetPosition, 1.0);
      const std::size_t at = offset + o + i;
      for (int ch = 0; ch < 2; ++ch) {
        const double x = ch == 0 ? deck.left[at] : deck.right[at];
        const double lo = deck.low[ch][at];
        const double hi = deck.high[ch][at];
        const double y = s.low * lo + s.mid * (x - lo - hi) + s.high * hi;
        const FilterOut f = svf_step(deck.filter[ch], g, y);
        const double out = (1 - wet) * y + wet * (v < 0 ? f.low : f.high);
        (ch == 0 ? out_left : out_right)[o + i] = static_cast<float>(out * s.gain);
      }
    }
  }
}

struct Window {
  std::uint64_t start = 0;      // S
  std::uint64_t origin = 0;     // P
  std::uint64_t total = 0;      // N
  std::uint64_t first_out = 0;  // first delivered render index
  std::uint64_t end_out = 0;    // one past the last
  std::uint64_t lookahead = 0;  // L
};

// Frames past 2^52 no longer count one by one in a double: a start that
// far out is held there (the set is long over; it is silence either way).
constexpr double kLatestStart = 4503599627370496.0;

Window render_window(const mix::MixPlan& plan, double start, double end) {
  const double sr = static_cast<double>(plan.sample_rate);
  Window w;
  const double s = std::floor(std::min(std::max(start, 0.0), kLatestStart));
  double e = std::min(end, plan.length + 4.0 * sr);
  if (std::isnan(plan.length + 4.0 * sr)) e = end;
  e = std::ceil(std::max(e, s + 1.0));
  const double p = std::floor(std::max(s - 4.0 * sr, 0.0));
  w.start = saturated_u64(s);
  w.origin = saturated_u64(p);
  w.lookahead = std::max<std::uint64_t>(1, saturated_u64(std::floor(0.005 * sr)));
  const std::uint64_t span = saturated_u64(e - p);
  w.total = span > UINT64_MAX - w.lookahead ? UINT64_MAX : span + w.lookahead;
  w.first_out = (w.start - w.origin) + w.lookahead;
  w.end_out = w.total;
  return w;
}

}  // namespace

float interpolated_sample(std::span<const float> interleaved, int channel, double x) {
  const std::int64_t i = saturated_i64(std::floor(x));
  const float u = static_cast<float>(x - static_cast<double>(i));
  const std::int64_t frames = static_cast<std::int64_t>(interleaved.size() / 2);
  auto at = [&](std::int64_t k) -> float {
    if (k < 0 || k >= frames) return 0.0f;
    return interleaved[static_cast<std::size_t>(k) * 2 + static_cast<std::size_t>(channel)];
  };
  // i - 1 and i + 2 cannot overflow in a way that matters: a saturated
  // index is far outside any track either way.
  const float p0 = i == INT64_MIN ? 0.0f : at(i - 1);
  const float p1 = at(i);
  const float p2 = i == INT64_MAX ? 0.0f : at(i + 1);
  const float p3 = i >= INT64_MAX - 1 ? 0.0f : at(i + 2);
  // Far outside the track the fraction may not be finite (a position of
  // 1e300 saturates the index): silence, as anywhere outside the track,
  // rather than the NaN the polynomial would make of 0 x infinity.
  if (p0 == 0.0f && p1 == 0.0f && p2 == 0.0f && p3 == 0.0f) return 0.0f;
  return p1 + u * (0.5f * (p2 - p0) +
                   u * (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3 +
                        u * (0.5f * (p3 - p0) + 1.5f * (p1 - p2))));
}

void zero_phase_biquad(std::span<const double> x, double cutoff, double sample_rate, bool high,
                       std::span<double> out) {
  const kdsp::BiquadCoefficients c = high ? kdsp::design_high_pass(cutoff, sample_rate)
                                          : kdsp::design_low_pass(cutoff, sample_rate);
  kdsp::BiquadState forward;
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = kdsp::biquad_step(c, forward, x[i]);
  kdsp::BiquadState backward;
  for (std::size_t i = x.size(); i-- > 0;) out[i] = kdsp::biquad_step(c, backward, out[i]);
}

double control_factor(const std::vector<mix::ControlEvent>& controls, std::string_view control,
                      double frame) {
  const double value = mix::control_level_at(controls, control, frame);
  if (control == "filter") return value;
  if (value == -std::numeric_limits<double>::infinity()) return 0.0;
  return std::pow(10.0, value / 20.0);
}

double filter_cutoff(double v) {
  return v < 0 ? 20000.0 * std::pow(0.003, -v) : 20.0 * std::pow(400.0, v);
}

MixResult mix_timeline(const mix::MixPlan& plan, std::span<const TrackAudio> tracks, double start,
                       double end, const SampleSink& sink) {
  const double sr = static_cast<double>(plan.sample_rate);
  const Window w = render_window(plan, start, end);
  std::vector<Deck> decks;
  for (const mix::PlanDeck& deck : plan.decks) {
    if (deck.track >= tracks.size()) continue;  // no track: it makes no sound
    decks.push_back(new_deck(deck, tracks, sr, static_cast<double>(w.origin)));
  }
  dsp::LimiterState limiter = dsp::master_limiter_state(plan.sample_rate);
  limiter.ceiling = 0.8912509381337456;
  limiter.input_gain = 1.0;
  limiter.release_coeff = std::exp(-1.0 / (0.08 * sr));
  limiter.lookahead = w.lookahead;
  dsp::limiter_reset(limiter);

  std::vector<float> output;
  output.reserve(2 * kBlockFrames);
  std::vector<float> mix_left(kBlockFrames), mix_right(kBlockFrames);
  std::vector<float> deck_left(kBlockFrames), deck_right(kBlockFrames);
  MixResult result;
  for (std::uint64_t b = 0; b < w.total;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(w.total - b, kBlockFrames));
    std::fill_n(mix_left.begin(), n, 0.0f);
    std::fill_n(mix_right.begin(), n, 0.0f);
    const std::uint64_t ahead = b + n + kWindowMargin;
    for (Deck& deck : decks) {
      render_ahead(deck, ahead, plan.tempo);
      trim(deck, b);
      std::fill_n(deck_left.begin(), n, 0.0f);
      std::fill_n(deck_right.begin(), n, 0.0f);
      run_strip(deck, b, n, deck_left.data(), deck_right.data());
      for (std::size_t i = 0; i < n; ++i) {
        mix_left[i] += deck_left[i];
        mix_right[i] += deck_right[i];
      }
    }
    for (std::size_t o = 0; o < n; o += kChunkFrames) {
      const std::size_t m = std::min(kChunkFrames, n - o);
      dsp::limiter_process(limiter, {mix_left.data() + o, m}, {mix_right.data() + o, m});
    }
    output.clear();
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint64_t index = b + k;
      if (index < w.first_out || index >= w.end_out) continue;
      const float l = mix_left[k];
      const float r = mix_right[k];
      output.push_back(l);
      output.push_back(r);
      // A NaN leaves the peak as it was.
      if (std::fabs(l) > result.peak) result.peak = std::fabs(l);
      if (std::fabs(r) > result.peak) result.peak = std::fabs(r);
    }
    if (!output.empty()) {
      sink(output);
      result.frames += output.size() / 2;
    }
    b += n;
  }
  return result;
}

}  // namespace sorvani::mixer
