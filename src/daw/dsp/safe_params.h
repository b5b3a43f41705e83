#pragma once
// Parameters as a processor builds them: a non-finite value takes the
// record's default, gains stay within +-240 dB and the lengths that size
// buffers (delay time, pre-delay, look-ahead) stay within their bounds.
// Every other clamp belongs to the processor itself.

#include "records/effect.h"

namespace sorvani::dsp {

EqParams safe_params(const EqParams& params);
CompressorParams safe_params(const CompressorParams& params);
SaturateParams safe_params(const SaturateParams& params);
DelayParams safe_params(const DelayParams& params);
ReverbParams safe_params(const ReverbParams& params);
WidthParams safe_params(const WidthParams& params);
LimiterParams safe_params(const LimiterParams& params);
ClipParams safe_params(const ClipParams& params);

// A tempo that is not finite counts as 120 BPM.
double safe_tempo(double tempo);

}  // namespace sorvani::dsp
