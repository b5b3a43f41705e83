#pragma once
// Test signals, block-wise running of a processor, and sox as an oracle.

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "daw/dsp/processor.h"

namespace sorvani::dsp::testing {

struct Stereo {
  std::vector<float> left;
  std::vector<float> right;
};

inline std::vector<float> impulse(std::size_t frames, float height = 1.0f, std::size_t at = 0) {
  std::vector<float> out(frames, 0.0f);
  if (at < frames) out[at] = height;
  return out;
}

inline std::vector<float> constant(std::size_t frames, float level) {
  return std::vector<float>(frames, level);
}

inline std::vector<float> sine(std::size_t frames, double hz, double rate, double amplitude) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i)
    out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
  return out;
}

inline Stereo noise(std::size_t frames, double amplitude, unsigned seed = 7) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> uniform(-amplitude, amplitude);
  Stereo out{std::vector<float>(frames), std::vector<float>(frames)};
  for (std::size_t i = 0; i < frames; ++i) {
    out.left[i] = static_cast<float>(uniform(engine));
    out.right[i] = static_cast<float>(uniform(engine));
  }
  return out;
}

// A processor that stands for a plugin with latency: its output is its
// input `latency` frames later, as it reports. It keeps the longest block
// it was handed, so a test can see that none exceeded the prepared maximum.
class LatencyStub final : public Processor {
 public:
  LatencyStub(std::size_t latency, std::size_t max_block) : line_(latency) {
    prepare(48000, max_block);
  }
  std::size_t longest_block() const { return longest_; }

 protected:
  void on_prepare(std::uint32_t, std::size_t) override { on_reset(); }
  void on_reset() override {
    for (auto& frame : line_) frame = {0.0f, 0.0f};
    at_ = 0;
  }
  void on_process(ProcessContext& context) override {
    const std::size_t n = std::min(context.left.size(), context.right.size());
    longest_ = std::max(longest_, n);
    if (line_.empty()) return;
    for (std::size_t i = 0; i < n; ++i) {
      const std::array<float, 2> out = line_[at_];
      line_[at_] = {context.left[i], context.right[i]};
      at_ = (at_ + 1) % line_.size();
      context.left[i] = out[0];
      context.right[i] = out[1];
    }
  }
  std::uint64_t latency() const override { return line_.size(); }

 private:
  std::vector<std::array<float, 2>> line_;
  std::size_t at_ = 0;
  std::size_t longest_ = 0;
};

// Runs the whole signal through the processor in consecutive blocks.
inline void run_blocks(Processor& processor, Stereo& signal, std::size_t block) {
  const std::size_t frames = signal.left.size();
  for (std::size_t at = 0; at < frames; at += block) {
    const std::size_t n = std::min(block, frames - at);
    processor.process(std::span(signal.left).subspan(at, n),
                      std::span(signal.right).subspan(at, n));
  }
}

inline Stereo processed(const Effect& effect, Stereo signal, std::uint32_t rate = 48000,
                        double tempo = 120, std::size_t block = 512) {
  auto processor = build_insert_processor(effect, rate, tempo);
  run_blocks(*processor, signal, block);
  return signal;
}

inline double rms(std::span<const float> samples) {
  double sum = 0;
  for (float x : samples) sum += double(x) * x;
  return samples.empty() ? 0.0 : std::sqrt(sum / samples.size());
}

inline double db(double ratio) { return 20 * std::log10(ratio); }

// Runs a mono float signal through sox with the given effect arguments and
// returns sox's output; empty when sox cannot be run.
std::vector<float> through_sox(const std::vector<float>& input, std::uint32_t rate,
                               const std::vector<std::string>& effect_args);

}  // namespace sorvani::dsp::testing
