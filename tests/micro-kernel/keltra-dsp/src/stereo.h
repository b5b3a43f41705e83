/*
 * Builds two-channel test signals and passes them through operator stages, either in one render
 * from a timing and a stage list or block by block through a chain the caller owns. Every
 * generator starts from silence of the wanted length, so left and right always match in size,
 * which the block loop relies on.
 */
#pragma once
// Stereo test signals and running them through operator chains.

#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>
#include <vector>

#include "keltra-dsp/src/chain.h"
#include "keltra-dsp/src/render.h"

namespace sorvani::kdsp::testing {

struct Stereo {
  std::vector<float> left;
  std::vector<float> right;
};

inline Stereo silence(std::size_t frames) {
  return {std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
}

inline Stereo impulse_left(std::size_t frames, float height = 1.0f) {
  Stereo s = silence(frames);
  if (frames) s.left[0] = height;
  return s;
}

// Both channels carry the same wave, starting at phase 0. The phase is computed in double from the
// frame index, so no rounding error builds up over long signals.
inline Stereo sine(std::size_t frames, double hz, double rate, double amplitude) {
  Stereo s = silence(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const float x = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
    s.left[i] = x;
    s.right[i] = x;
  }
  return s;
}

// A stage of the named operator with some values changed.
inline OperatorStage stage_of(std::string_view name,
                              std::initializer_list<std::pair<std::string_view, double>> values = {},
                              std::uint8_t mode = 0) {
  const OperatorSpec* spec = find_operator_spec(name);
  OperatorStage stage = initial_param_values(*spec);
  stage.mode = mode;
  for (const auto& [param, value] : values) stage.values[param_index(*spec, param)] = value;
  return stage;
}

// Renders the signal through the stages with no events.
inline Stereo rendered(const ChainTiming& timing, std::vector<OperatorStage> stages, const Stereo& in) {
  ChainRender out = render_operator_chain(timing, stages, {}, in.left, in.right);
  return {std::move(out.left), std::move(out.right)};
}

// Processes the signal in one call per block of `block` frames.
inline Stereo processed(OperatorChain& chain, const Stereo& in, std::size_t block) {
  Stereo out = silence(in.left.size());
  // The block size must be above 0, or the loop would not advance. The last block takes what is
  // left: 1000 frames in blocks of 256 go as 256, 256, 256 and 232.
  for (std::size_t at = 0; at < in.left.size(); at += block) {
    const std::size_t n = std::min(block, in.left.size() - at);
    process_operator_chain(chain, std::span(in.left).subspan(at, n), std::span(in.right).subspan(at, n),
                           std::span(out.left).subspan(at, n), std::span(out.right).subspan(at, n));
  }
  return out;
}

// Squares are summed in double to keep small samples from being lost in a long sum. An empty span
// gives 0 instead of 0/0.
inline double rms(std::span<const float> samples) {
  double sum = 0;
  for (float x : samples) sum += double(x) * x;
  return samples.empty() ? 0.0 : std::sqrt(sum / double(samples.size()));
}

}  // namespace sorvani::kdsp::testing
