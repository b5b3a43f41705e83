#pragma once
// The tone processors: eq (up to five biquad sections), saturate (tanh
// shaper with dry/wet mix) and width (mid/side gain with mono bass).

#include <cstdint>
#include <vector>

#include "daw/dsp/processor.h"
#include "keltra-dsp/src/primitives.h"

namespace sorvani::dsp {

class EqProcessor final : public Processor {
 public:
  EqProcessor(const EqParams& params, std::uint32_t sample_rate);
  std::size_t section_count() const { return sections_.size(); }

 protected:
  void on_prepare(std::uint32_t sample_rate, std::size_t max_block_frames) override;
  void on_reset() override;
  // Processes every sample of each block, even when their lengths differ.
  void on_process(ProcessContext& context) override;

 private:
  EqParams params_;
  std::vector<kdsp::Biquad> sections_;  // in order: high-pass, low shelf, bell, high shelf, low-pass
};

class SaturateProcessor final : public Processor {
 public:
  explicit SaturateProcessor(const SaturateParams& params);

 protected:
  void on_prepare(std::uint32_t sample_rate, std::size_t max_block_frames) override;
  void on_reset() override {}
  // Processes every sample of each block, even when their lengths differ.
  void on_process(ProcessContext& context) override;

 private:
  void shape(std::span<float> samples) const;
  double drive_;
  double output_;
  double mix_;
};

class WidthProcessor final : public Processor {
 public:
  WidthProcessor(const WidthParams& params, std::uint32_t sample_rate);

 protected:
  void on_prepare(std::uint32_t sample_rate, std::size_t max_block_frames) override;
  void on_reset() override;
  void on_process(ProcessContext& context) override;

 private:
  WidthParams params_;
  double width_ = 1.0;
  bool has_side_high_pass_ = false;
  kdsp::BiquadCoefficients side_high_pass_;
  kdsp::BiquadState side_state_;  // the side signal's memory
};

}  // namespace sorvani::dsp
