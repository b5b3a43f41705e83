#pragma once
// The tone processors: eq (up to five biquad sections), saturate (tanh
// shaper with dry/wet mix) and width (mid/side gain with mono bass).

#include <cstdint>
#include <vector>

#include "daw/dsp/biquad.h"
#include "daw/dsp/processor.h"

namespace sorvani::dsp {

class EqProcessor final : public Processor {
 public:
  EqProcessor(const EqParams& params, std::uint32_t sample_rate);
  // Processes every sample of each block, even when their lengths differ.
  void process(std::span<float> left, std::span<float> right) override;
  std::size_t section_count() const { return sections_.size(); }

 private:
  std::vector<Biquad> sections_;  // in order: high-pass, low shelf, bell, high shelf, low-pass
};

class SaturateProcessor final : public Processor {
 public:
  explicit SaturateProcessor(const SaturateParams& params);
  // Processes every sample of each block, even when their lengths differ.
  void process(std::span<float> left, std::span<float> right) override;

 private:
  void shape(std::span<float> samples) const;
  double drive_;
  double output_;
  double mix_;
};

class WidthProcessor final : public Processor {
 public:
  WidthProcessor(const WidthParams& params, std::uint32_t sample_rate);
  void process(std::span<float> left, std::span<float> right) override;

 private:
  double width_;
  bool has_side_high_pass_;
  Biquad side_high_pass_;  // runs on channel 0 only: the side signal
};

}  // namespace sorvani::dsp
