#pragma once
// A render whose samples are not all numbers is a failure, never a file
// to measure: an infinite gain or a filter that blew up would otherwise be
// written, and read back as silence. After each block is mixed, the check
// looks at what the block made, in the order the signal flows (the tracks
// in session order, then the buses, then the master), so the text names
// where the samples first stopped being numbers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/session_fwd.h"

namespace sorvani::render {

struct MixGraph;
struct VoiceOutput;

// The failure text for the block of `n` frames at graph frame `start`
// that `graph` has just mixed from `session`, or none when every sample
// of every track, bus and the master is a finite number.
std::optional<std::string> non_finite_in_block(const MixGraph& graph, const Session& session,
                                               std::uint64_t start, std::size_t n);

// As non_finite_in_block, for a block whose voices' outputs were set aside
// (`heard`, indexed like the graph's voices) while the voices went on to
// render the next block.
std::optional<std::string> non_finite_in_mix(const MixGraph& graph, const std::vector<VoiceOutput>& heard,
                                             const Session& session, std::uint64_t start, std::size_t n);

}  // namespace sorvani::render
