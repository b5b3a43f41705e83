#pragma once
// The time-based processors: a stereo delay with damped feedback and a
// ping-pong mode, and a comb-and-all-pass reverb with pre-delay. Both add
// their wet signal to the dry input, which passes at unity gain.

#include <array>
#include <cstdint>
#include <vector>

#include "daw/dsp/biquad.h"
#include "daw/dsp/processor.h"

namespace sorvani::dsp {

// The longest delay line, whatever the time and sample rate ask for
// (about 87 s at 48 kHz; the 60 s bound on the time usually comes first).
inline constexpr std::uint64_t kMaxDelayFrames = std::uint64_t{1} << 22;

// The delay length in frames for the settings, sample rate and tempo: the
// time in ms when above 0, else beats at the tempo (at least 1 BPM).
std::uint64_t delay_frames(const DelayParams& params, std::uint32_t sample_rate, double tempo);

class DelayProcessor final : public Processor {
 public:
  DelayProcessor(const DelayParams& params, std::uint32_t sample_rate, double tempo);
  void process(std::span<float> left, std::span<float> right) override;
  std::size_t length() const { return lines_[0].size(); }

 private:
  std::array<std::vector<double>, 2> lines_;
  std::size_t position_ = 0;
  double feedback_;
  double mix_;
  Biquad damping_;  // one section, separate state per channel
  bool ping_pong_;
};

struct ReverbLineLengths {
  std::array<std::array<std::size_t, 8>, 2> combs;      // [channel][line]
  std::array<std::array<std::size_t, 4>, 2> all_passes;  // [channel][line]
};
ReverbLineLengths reverb_line_lengths(std::uint32_t sample_rate);

class ReverbProcessor final : public Processor {
 public:
  ReverbProcessor(const ReverbParams& params, std::uint32_t sample_rate);
  void process(std::span<float> left, std::span<float> right) override;
  std::size_t predelay_frames() const { return predelay_; }

 private:
  struct Comb {
    std::vector<double> buffer;
    std::size_t position = 0;
    double memory = 0.0;
  };
  struct AllPass {
    std::vector<double> buffer;
    std::size_t position = 0;
  };
  struct Channel {
    std::array<Comb, 8> combs;
    std::array<AllPass, 4> all_passes;
  };
  double run_channel(Channel& channel, double input);

  Channel channels_[2];
  std::vector<std::array<double, 2>> queue_;  // pre-delay ring, capacity predelay + 1
  std::size_t queue_head_ = 0;
  std::size_t queue_size_ = 0;
  std::size_t predelay_;
  double feedback_;
  double damp_;
  double mix_;
  double width_;
};

}  // namespace sorvani::dsp
