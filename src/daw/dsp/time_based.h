#pragma once
// The time-based processors: a stereo delay with damped feedback and a
// ping-pong mode, and a comb-and-all-pass reverb with pre-delay. Both add
// their wet signal to the dry input, which passes at unity gain.

#include <array>
#include <cstdint>
#include <vector>

#include "daw/dsp/processor.h"
#include "keltra-dsp/src/primitives.h"

namespace sorvani::dsp {

// The longest delay line, whatever the time and sample rate ask for
// (about 87 s at 48 kHz; the 60 s bound on the time usually comes first).
inline constexpr std::uint64_t kMaxDelayFrames = std::uint64_t{1} << 22;

// The delay length in frames for the settings, sample rate and tempo:
// floor(seconds x rate) with the time in ms when above 0, else beats at the
// tempo (at least 1 BPM); at least one frame.
std::uint64_t delay_frames(const DelayParams& params, std::uint32_t sample_rate, double tempo);

class DelayProcessor final : public Processor {
 public:
  DelayProcessor(const DelayParams& params, std::uint32_t sample_rate, double tempo);
  std::size_t length() const { return lines_[0].length; }

 protected:
  void on_prepare(std::uint32_t sample_rate, std::size_t max_block_frames) override;
  void on_reset() override;
  void on_process(ProcessContext& context) override;

 private:
  DelayParams params_;
  double tempo_;
  std::vector<double> storage_;  // both lines, left then right
  kdsp::DelayLine<double> lines_[2];
  double feedback_ = 0.0;
  double mix_ = 0.0;
  kdsp::Biquad damping_;  // one section, separate state per channel
};

struct ReverbLineLengths {
  std::array<std::array<std::size_t, 8>, 2> combs;      // [channel][line]
  std::array<std::array<std::size_t, 4>, 2> all_passes;  // [channel][line]
};
ReverbLineLengths reverb_line_lengths(std::uint32_t sample_rate);

// The frames of a reverb's pre-delay, and of its lines and pre-delay
// together, as it builds them for the settings and sample rate. These and
// the lengths above are reckoned in line_lengths.cpp, apart from the
// processors, so what a session's inserts hold is counted without building
// one.
std::size_t reverb_predelay_frames(const ReverbParams& params, std::uint32_t sample_rate);
std::size_t reverb_storage_frames(const ReverbParams& params, std::uint32_t sample_rate);

class ReverbProcessor final : public Processor {
 public:
  ReverbProcessor(const ReverbParams& params, std::uint32_t sample_rate);
  std::size_t predelay_frames() const { return predelay_.length; }

 protected:
  void on_prepare(std::uint32_t sample_rate, std::size_t max_block_frames) override;
  void on_reset() override;
  void on_process(ProcessContext& context) override;

 private:
  struct Comb {
    kdsp::DelayLine<double> line;
    double memory = 0.0;
  };
  struct Channel {
    std::array<Comb, 8> combs;
    std::array<kdsp::DelayLine<double>, 4> all_passes;
  };
  double run_channel(Channel& channel, double input);

  ReverbParams params_;
  std::vector<double> storage_;  // every line and the pre-delay, one after another
  Channel channels_[2];
  kdsp::DelayLine<double> predelay_;  // the mono sum of the input, delayed
  double feedback_ = 0.0;
  double damp_ = 0.0;
  double mix_ = 0.0;
  double width_ = 0.0;
};

}  // namespace sorvani::dsp
