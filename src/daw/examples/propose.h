#pragma once
// Which inserts would bring a target's sound toward a reference: an eq
// fitted to the band profile, a compressor when the target is markedly
// more dynamic, a width stage when the stereo widths differ; with notes
// that say why where nothing is proposed.

#include <cstdint>
#include <string>
#include <vector>

#include "daw/examples/analysis.h"
#include "records/insert.h"

namespace sorvani::examples {

struct Proposal {
  std::vector<Insert> inserts;     // eq, compressor, width: each present or not
  std::vector<std::string> notes;  // eq note, dynamics note, width note
};

// Four sweeps of a coordinate search over the eq's settings, from a flat
// start, each candidate scored by compute_chain_response. `evaluations`,
// when given, counts the scorings.
EqParams fit_eq(const std::vector<double>& reference, const std::vector<double>& target,
                std::uint32_t sample_rate, std::size_t* evaluations = nullptr);

Proposal propose_inserts(const SoundProfile& reference, const SoundProfile& target,
                         std::uint32_t sample_rate);

// To the nearest 1/per_unit (10: a tenth), halves away from zero.
double round_to(double value, double per_unit);

}  // namespace sorvani::examples
