#pragma once
// Comparing sounds for the match: how far apart two band profiles are, what
// an eq setting would make of one profile (measured from the eq's own
// impulse response), and an excerpt of the session rendered for measuring.

#include <cstdint>
#include <utility>
#include <vector>

#include "records/effect.h"
#include "records/session_fwd.h"

namespace sorvani::examples {

// RMS difference in dB over the bands from 40 Hz to 12.5 kHz, leaving out
// bands where both lie below -50 dB; 0 when none counts.
double profile_distance_db(const std::vector<double>& a, const std::vector<double>& b);

// The eq's response in each of the 29 bands, in dB: the mean power of
// the bins of a 16384-point transform of its impulse response that lie in
// the band (-300 dB for a band without bins).
std::vector<double> eq_band_response_db(const EqParams& eq, std::uint32_t sample_rate);

struct ChainResponse {
  double cost = 0.0;  // squared distance plus 0.002 per squared dB of gain
  std::vector<double> predicted;  // `source` through the eq, renormalised
};

// The cost of reaching `target` from `source` through an eq with `eq`.
ChainResponse compute_chain_response(const std::vector<double>& source,
                                     const std::vector<double>& target, const EqParams& eq,
                                     std::uint32_t sample_rate);

// The master of the session between two times (seconds), interleaved
// stereo at the session's rate, with a short pre-roll so that effects have
// settled at `start`; or the render's failure (a block no file can mean, a
// strip past the insert ceilings), never the part rendered before it.
Result<std::vector<float>> render_session_seconds(const Session& session, double start, double end);

}  // namespace sorvani::examples
