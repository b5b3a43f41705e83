/*
 * Runs blocks through a processor and picks which kind to build for an effect. The public entry
 * points fill one context and funnel into a single `process`, which passes the block to the
 * subclass's `on_process` whole or in pieces no longer than the stored maximum. That maximum is
 * set by `prepare`, so the hook sees the same limit in both places.
 */
#include "daw/dsp/processor.h"

#include <algorithm>
#include <type_traits>

#include "daw/dsp/dynamics.h"
#include "daw/dsp/time_based.h"
#include "daw/dsp/tone.h"

namespace sorvani::dsp {

void Processor::prepare(std::uint32_t sample_rate, std::size_t max_block_frames) {
  // At least 1, because the piece loop in `process` steps by this value and would not advance with
  // 0.
  max_block_frames_ = std::max<std::size_t>(1, max_block_frames);
  on_prepare(sample_rate, max_block_frames_);
}

void Processor::process(ProcessContext& context) {
  const std::size_t frames = std::max(context.left.size(), context.right.size());
  if (frames <= max_block_frames_) {
    on_process(context);
    return;
  }
  // An offset past the end gives an empty span, since `subspan` there is undefined; this happens
  // when one side or the key is shorter than the block.
  auto piece = [](auto whole, std::size_t at, std::size_t n) {
    if (at >= whole.size()) return decltype(whole)();
    return whole.subspan(at, std::min(n, whole.size() - at));
  };
  // With a maximum of 16384, a block of 40000 frames runs as 16384, 16384 and 7232, at positions
  // 0, 16384 and 32768 past the context's own.
  for (std::size_t at = 0; at < frames; at += max_block_frames_) {
    // The copy carries the transport and `keyed` into each piece, so a keyed block stays keyed
    // even where its key has run out.
    ProcessContext part = context;
    part.left = piece(context.left, at, max_block_frames_);
    part.right = piece(context.right, at, max_block_frames_);
    part.key_left = piece(context.key_left, at, max_block_frames_);
    part.key_right = piece(context.key_right, at, max_block_frames_);
    part.position = context.position + at;
    on_process(part);
  }
}

void Processor::process(std::span<float> left, std::span<float> right) {
  ProcessContext context;
  context.left = left;
  context.right = right;
  process(context);
}

void Processor::process_keyed(std::span<float> left, std::span<float> right,
                              std::span<const float> key_left, std::span<const float> key_right) {
  ProcessContext context;
  context.left = left;
  context.right = right;
  context.key_left = key_left;
  context.key_right = key_right;
  context.keyed = true;
  process(context);
}

std::unique_ptr<Processor> build_insert_processor(const Effect& effect,
                                                  std::uint32_t sample_rate, double tempo) {
  return std::visit(
      [&](const auto& params) -> std::unique_ptr<Processor> {
        using Params = std::decay_t<decltype(params)>;
        // The final `else` takes whatever type is left, so a new effect kind needs its own branch
        // above it.
        if constexpr (std::is_same_v<Params, EqParams>)
          return std::make_unique<EqProcessor>(params, sample_rate);
        else if constexpr (std::is_same_v<Params, CompressorParams>)
          return std::make_unique<CompressorProcessor>(params, sample_rate);
        else if constexpr (std::is_same_v<Params, SaturateParams>)
          return std::make_unique<SaturateProcessor>(params);
        else if constexpr (std::is_same_v<Params, DelayParams>)
          return std::make_unique<DelayProcessor>(params, sample_rate, tempo);
        else if constexpr (std::is_same_v<Params, ReverbParams>)
          return std::make_unique<ReverbProcessor>(params, sample_rate);
        else if constexpr (std::is_same_v<Params, WidthParams>)
          return std::make_unique<WidthProcessor>(params, sample_rate);
        else if constexpr (std::is_same_v<Params, LimiterParams>)
          return std::make_unique<LimiterProcessor>(params, sample_rate);
        else
          return std::make_unique<ClipProcessor>(params);
      },
      effect);
}

}  // namespace sorvani::dsp
