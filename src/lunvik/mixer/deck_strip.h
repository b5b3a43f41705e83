#pragma once
// A deck's strip as a processor of the render's graph: the zero-phase
// three-band split with its band gains, the sweepable filter and the gain,
// each control ramped across 128-frame sub-blocks and smoothed by a 5 ms
// one-pole, as the set's controls move them.
//
// The band split runs forward and then backward over a window of the
// deck's voice: 4096 frames of history, a block of up to kBlockFrames, and
// 4096 frames of look-ahead, with blocks counted from render index 0 and
// the last one ending where the run ends. Those windows fix the samples,
// so the strip waits until a window is whole before it works it, and
// reports that wait as its latency (one block and its look-ahead) for the
// graph to line the decks up. Memory stays one window and one block of
// output however long the set is.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "daw/dsp/processor.h"
#include "lang/mix/plan.h"
#include "lunvik/mixer/mixer.h"

namespace sorvani::mixer {

// Frames by which a deck strip's output lags its input.
inline constexpr std::uint64_t kStripLatency = kBlockFrames + kWindowMargin;

// One control of a deck as the strip reads it: its changes sorted so the
// one in force is found by moving forward, never by a scan of them all.
// Times asked for must not go back.
class ControlTrack {
 public:
  ControlTrack() = default;
  ControlTrack(const std::vector<mix::ControlEvent>& controls, std::string_view control);
  // As control_factor(controls, control, t).
  double factor_at(double t);
  // Back before the first change, for a run from its start again.
  void rewind() { next_ = 0; }

 private:
  std::vector<mix::ControlEvent> events_;  // by `from`, then order, then list order
  std::size_t next_ = 0;                   // events_[0, next_) have begun
  bool filter_ = false;
};

class DeckStrip final : public dsp::Processor {
 public:
  // The run's render indices start at set frame `origin` and number `frames`.
  DeckStrip(const mix::PlanDeck& deck, double sample_rate, double origin, std::uint64_t frames);

 protected:
  void on_prepare(std::uint32_t, std::size_t) override {}
  void on_reset() override;
  // Blocks are taken to follow each other; frames skipped between two are
  // heard as silence.
  void on_process(dsp::ProcessContext& context) override;
  std::uint64_t latency() const override { return kStripLatency; }

 private:
  struct Smoothed {
    double low = 1, mid = 1, high = 1, gain = 1, filter = 0;
  };
  struct Levels {
    double low, mid, high, gain, filter;
  };
  struct FilterChannel {
    double s1 = 0, s2 = 0;
  };
  // The filter's terms for one smoothed position, kept while it stands.
  struct FilterTerms {
    double position = 0;
    double cutoff = 0;
    double a1 = 0, a2 = 0, a3 = 0;
    double wet = 0;
    bool known = false;
  };

  void take(const float* left, const float* right, std::size_t n);
  void run_whole_windows();
  void run_block(std::uint64_t b, std::size_t n);
  void band_split(std::uint64_t b, std::size_t n, std::uint64_t base);
  void strip_block(std::uint64_t b, std::size_t n, std::uint64_t base, bool silent);
  Levels levels_at(double t);
  const FilterTerms& filter_terms(double position);
  void emit(std::uint64_t position, float* left, float* right, std::size_t n);
  void release_before(std::uint64_t position);

  double sample_rate_;
  double origin_;
  std::uint64_t frames_;
  double smoothing_ = 0;

  ControlTrack low_, mid_, high_, gain_, filter_;
  // The levels at the end of the last sub-block, which the next one starts at.
  double levels_time_ = 0;
  Levels levels_{};
  bool levels_known_ = false;
  Smoothed smoothed_;
  FilterChannel svf_[2];
  FilterTerms terms_;

  // The voice as taken so far, from render index window_base_ to received_.
  std::vector<double> x_[2];
  std::uint64_t window_base_ = 0;
  std::uint64_t received_ = 0;
  std::uint64_t sounded_until_ = 0;  // one past the last frame taken that was not 0
  std::uint64_t next_block_ = 0;
  // Output made but not yet handed on, from render index out_base_.
  std::vector<float> out_[2];
  std::uint64_t out_base_ = 0;
  // The band split of the block being worked, from its first frame to the
  // window's end.
  std::vector<double> low_band_[2], high_band_[2];
};

}  // namespace sorvani::mixer
