#include "daw/dsp/processor.h"

#include <type_traits>

#include "daw/dsp/dynamics.h"
#include "daw/dsp/time_based.h"
#include "daw/dsp/tone.h"

namespace sorvani::dsp {

std::unique_ptr<Processor> build_insert_processor(const Effect& effect,
                                                  std::uint32_t sample_rate, double tempo) {
  return std::visit(
      [&](const auto& params) -> std::unique_ptr<Processor> {
        using Params = std::decay_t<decltype(params)>;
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
