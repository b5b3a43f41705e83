#include "lunvik/mixer/mixer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "daw/dsp/dynamics.h"
#include "daw/render/frame_math.h"
#include "daw/render/mix_graph.h"
#include "keltra-dsp/src/primitives.h"
#include "lunvik/mixer/deck_strip.h"
#include "lunvik/mixer/deck_voice.h"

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

// The set's master: the look-ahead limiter at -1 dBFS with an 80 ms
// release. Its look-ahead is reported, so the graph's latency covers it
// and the set is heard on time.
class SetLimiter final : public dsp::Processor {
 public:
  SetLimiter(std::uint32_t sample_rate, std::uint64_t lookahead)
      : state_(dsp::master_limiter_state(sample_rate)) {
    state_.ceiling = 0.8912509381337456;
    state_.input_gain = 1.0;
    state_.release_coeff = std::exp(-1.0 / (0.08 * static_cast<double>(sample_rate)));
    state_.lookahead = lookahead;
    dsp::limiter_reset(state_);
  }

 protected:
  void on_prepare(std::uint32_t, std::size_t) override {}
  void on_reset() override { dsp::limiter_reset(state_); }
  void on_process(dsp::ProcessContext& context) override {
    dsp::limiter_process(state_, context.left, context.right);
  }
  std::uint64_t latency() const override { return state_.lookahead; }

 private:
  dsp::LimiterState state_;
};

// How the decks' voices run in the window: from its pre-roll origin, a
// margin past its end for the last block's look-ahead.
DeckRun deck_run(const mix::MixPlan& plan, const Window& w) {
  return {static_cast<double>(plan.sample_rate), plan.tempo, static_cast<double>(w.origin),
          render::saturating_add(w.total, kWindowMargin)};
}

std::vector<std::size_t> decks_that_sound(const mix::MixPlan& plan, std::span<const TrackAudio> tracks,
                                          const DeckRun& run) {
  std::vector<std::size_t> sounding;
  for (std::size_t d = 0; d < plan.decks.size(); ++d) {
    const mix::PlanDeck& deck = plan.decks[d];
    // No track: it makes no sound; silent throughout: it costs nothing.
    if (deck.track < tracks.size() && deck_sounds(deck, run)) sounding.push_back(d);
  }
  return sounding;
}

// The graph of one render of the set: a source per deck that can sound in
// the window (its voice and its strip), the limiter on the master. The
// plan and the tracks are read while the graph runs.
render::GraphSpec set_graph_spec(const mix::MixPlan& plan, std::span<const TrackAudio> tracks,
                                 const Window& w) {
  render::GraphSpec spec;
  spec.sample_rate = plan.sample_rate;
  spec.tempo = plan.tempo;
  // A strip rings on after its voice has stopped: every deck runs to the
  // end of the window.
  spec.tail = UINT64_MAX;
  const DeckRun run = deck_run(plan, w);
  for (const std::size_t d : decks_that_sound(plan, tracks, run)) {
    const mix::PlanDeck& deck = plan.decks[d];
    render::SourceSpec source;
    source.id = deck.id;
    source.name = deck.id;
    source.audible = true;
    source.nodes = [&deck, track = tracks[deck.track], run, total = w.total] {
      render::SourceNodes nodes;
      nodes.reader = std::make_unique<DeckVoice>(deck, track, run);
      nodes.end = run.frames;
      nodes.processors.push_back(std::make_unique<DeckStrip>(deck, run.sample_rate, run.origin, total));
      return nodes;
    };
    spec.sources.push_back(std::move(source));
  }
  spec.judge_every_strip = false;
  spec.master_nodes = [rate = plan.sample_rate, lookahead = w.lookahead] {
    render::MasterNodes nodes;
    nodes.push_back(std::make_unique<SetLimiter>(rate, lookahead));
    return nodes;
  };
  return spec;
}

// Hands the heard frames to the sink a mixer block at a time (the blocks
// of kBlockFrames render indices), counting frames and the peak.
class Delivery {
 public:
  Delivery(const Window& w, const SampleSink& sink) : w_(w), sink_(sink) {
    output_.reserve(2 * kBlockFrames);
  }

  void take(std::span<const float> left, std::span<const float> right) {
    for (std::size_t j = 0; j < left.size(); ++j) {
      const std::uint64_t index = next_++;
      if (index / kBlockFrames != block_) {
        flush();
        block_ = index / kBlockFrames;
      }
      const float l = left[j];
      const float r = right[j];
      output_.push_back(l);
      output_.push_back(r);
      // A NaN leaves the peak as it was.
      if (std::fabs(l) > result_.peak) result_.peak = std::fabs(l);
      if (std::fabs(r) > result_.peak) result_.peak = std::fabs(r);
    }
  }

  MixResult finish() {
    flush();
    return result_;
  }

 private:
  void flush() {
    if (output_.empty()) return;
    sink_(output_);
    result_.frames += output_.size() / 2;
    output_.clear();
  }

  const Window& w_;
  const SampleSink& sink_;
  std::vector<float> output_;
  std::uint64_t next_ = w_.first_out;  // render index of the next frame taken
  std::uint64_t block_ = w_.first_out / kBlockFrames;
  MixResult result_;
};

}  // namespace

namespace {

float catmull_rom(float p0, float p1, float p2, float p3, float u) {
  if (p0 == 0.0f && p1 == 0.0f && p2 == 0.0f && p3 == 0.0f) return 0.0f;
  return p1 + u * (0.5f * (p2 - p0) +
                   u * (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3 +
                        u * (0.5f * (p3 - p0) + 1.5f * (p1 - p2))));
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
  return catmull_rom(p0, p1, p2, p3, u);
}

StereoFrame interpolated_frame(std::span<const float> interleaved, double x) {
  const std::int64_t i = saturated_i64(std::floor(x));
  const std::int64_t frames = static_cast<std::int64_t>(interleaved.size() / 2);
  // Near the edges (and far outside) each channel takes the careful path.
  if (i < 1 || i + 2 >= frames) {
    return {interpolated_sample(interleaved, 0, x), interpolated_sample(interleaved, 1, x)};
  }
  const float u = static_cast<float>(x - static_cast<double>(i));
  const float* p = interleaved.data() + 2 * static_cast<std::size_t>(i - 1);
  return {catmull_rom(p[0], p[2], p[4], p[6], u), catmull_rom(p[1], p[3], p[5], p[7], u)};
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

std::vector<std::size_t> sounding_decks(const mix::MixPlan& plan, std::span<const TrackAudio> tracks,
                                        double start, double end) {
  return decks_that_sound(plan, tracks, deck_run(plan, render_window(plan, start, end)));
}

Result<MixResult> mix_timeline(const mix::MixPlan& plan, std::span<const TrackAudio> tracks,
                               double start, double end, const SampleSink& sink,
                               std::size_t threads) {
  const Window w = render_window(plan, start, end);
  std::vector<std::string> notes;  // a set's graph has none to give
  render::MixGraph graph = render::build_mix_graph(set_graph_spec(plan, tracks, w), notes);
  // Heard frame h of the graph is render index h + L, the limiter's delay
  // being part of the graph's latency.
  const std::uint64_t from = w.first_out - w.lookahead;
  const std::uint64_t to = w.end_out - w.lookahead;
  Delivery delivery(w, sink);
  auto ran = render::run_graph(graph, from, to, from, threads,
                               [&](std::span<const float> left, std::span<const float> right) {
                                 delivery.take(left, right);
                               });
  if (!ran) return std::move(ran).error();
  if (const std::optional<std::string>& fault = ran.value()) return Error(*fault);
  return delivery.finish();
}

}  // namespace sorvani::mixer
