#pragma once
// The dynamics processors: a soft-knee compressor with a keyable detector,
// a look-ahead limiter (also run directly as the live mixer's master
// limiter) and a fourfold-oversampled soft clipper.

#include <array>
#include <cstdint>
#include <vector>

#include "daw/dsp/processor.h"
#include "keltra-dsp/src/primitives.h"

namespace sorvani::dsp {

class CompressorProcessor final : public Processor {
 public:
  CompressorProcessor(const CompressorParams& params, std::uint32_t sample_rate);

  const CompressorParams& params() const { return params_; }
  double envelope_db() const { return envelope_; }

 protected:
  void on_prepare(std::uint32_t sample_rate, std::size_t max_block_frames) override;
  void on_reset() override { envelope_ = 0.0; }
  // With a key, the key steers the gain only; it is never heard.
  void on_process(ProcessContext& context) override;

 private:
  template <typename Detector>
  void run(std::span<float> left, std::span<float> right, Detector detector);
  struct CurveTerms {
    double threshold = 0.0;
    double knee = 0.0;
    double half_knee = 0.0;
    double twice_knee = 0.0;
    double slope = 0.0;
  };
  CurveTerms curve_terms() const;
  // The gain reduction each detector level of a run asks for, in dB (the
  // static curve: a quadratic knee of width k centred on the threshold);
  // `dbs` holds the levels in dB.
  static void targets_db(const CurveTerms& terms, const double* levels, const double* dbs, double quiet,
                         double* targets, std::size_t n);

  CompressorParams params_;  // the sidechain list is stored, never resolved here
  double attack_coeff_ = 0.0;
  double release_coeff_ = 0.0;
  double envelope_ = 0.0;  // current gain reduction in dB
};

// The limiter's whole state. The live mixer fills the settings itself (see
// `master_limiter_state`) and runs `limiter_process` on its output.
struct LimiterState {
  // The input delayed by `lookahead` frames: a circular line of frames.
  std::vector<std::array<double, 2>> line;
  std::size_t line_position = 0;
  // Candidates for the smallest wanted gain in the look-ahead window, with
  // rising gains from front to back; a ring holding at most lookahead + 1.
  struct Candidate {
    std::uint64_t index = 0;
    double gain = 1.0;
  };
  std::vector<Candidate> window;
  std::size_t window_head = 0;
  std::size_t window_size = 0;

  double ceiling = 0.8912509381337456;  // linear
  double input_gain = 1.0;
  double release_coeff = 0.0;
  std::uint64_t lookahead = 1;  // frames, at least 1; also the added delay
  std::uint64_t counter = 0;    // frames processed so far
  double gain = 1.0;            // gain on the current output frame
};

LimiterState make_limiter_state(const LimiterParams& params, std::uint32_t sample_rate);
// The most look-ahead any limiter keeps, whoever set its fields: a second
// at the highest rate.
inline constexpr std::uint64_t kMaxLookaheadFrames = 768000;
// The frames of look-ahead a limiter keeps for the settings and sample
// rate: the length of its line and of its window of candidates
// (line_lengths.cpp).
std::uint64_t limiter_lookahead_frames(const LimiterParams& params, std::uint32_t sample_rate);
// The master limiter of the live mixer: the default limiter settings.
LimiterState master_limiter_state(std::uint32_t sample_rate);
// Back to silence with the same settings: an empty line and window, the
// counter at 0 and the gain at 1.
void limiter_reset(LimiterState& state);
// Processes min(left, right) frames in place. The output is the input delayed
// by `lookahead` frames, never above the ceiling.
void limiter_process(LimiterState& state, std::span<float> left, std::span<float> right);

class LimiterProcessor final : public Processor {
 public:
  LimiterProcessor(const LimiterParams& params, std::uint32_t sample_rate);
  const LimiterState& state() const { return state_; }

 protected:
  void on_prepare(std::uint32_t sample_rate, std::size_t max_block_frames) override;
  void on_reset() override { limiter_reset(state_); }
  void on_process(ProcessContext& context) override;

 private:
  LimiterParams params_;
  LimiterState state_;
};

class ClipProcessor final : public Processor {
 public:
  static constexpr std::size_t kTaps = 132;  // four phases of 33
  static constexpr std::size_t kInputHistory = 33;
  static constexpr std::size_t kOversampledHistory = 135;
  static constexpr std::size_t kLatency = 32;

  explicit ClipProcessor(const ClipParams& params);

  double ceiling() const { return ceiling_; }
  double knee_start() const { return knee_start_; }
  // The static curve every oversampled value passes through.
  double shape(double u) const;

 protected:
  void on_prepare(std::uint32_t sample_rate, std::size_t max_block_frames) override;
  void on_reset() override;
  void on_process(ProcessContext& context) override;

 private:
  // A fixed-length history, oldest first, kept twice over so the newest
  // `length` values always lie contiguous at data + head.
  template <std::size_t Length>
  struct History {
    std::array<double, 2 * Length> values{};
    std::size_t head = 0;
    void push(double x) {
      values[head] = x;
      values[head + Length] = x;
      head = (head + 1) % Length;
    }
    const double* oldest_first() const { return values.data() + head; }
  };
  struct Channel {
    History<kInputHistory> input;
    History<kOversampledHistory> oversampled;
  };
  double run_sample(Channel& channel, double x);

  std::array<double, kTaps> kernel_;
  Channel channels_[2];
  double input_gain_;
  double ceiling_;
  double knee_start_;
};

}  // namespace sorvani::dsp
