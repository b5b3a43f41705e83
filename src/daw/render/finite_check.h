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

// The failure text for the block of `n` frames at graph frame `start`
// that `graph` has just mixed from `session`, or none when every sample
// of every track, bus and the master is a finite number.
std::optional<std::string> non_finite_in_block(const MixGraph& graph, const Session& session,
                                               std::uint64_t start, std::size_t n);

// Where one block of a track, a bus or the master first holds a sample
// that is not a number: the first of its `n` frames where either side is
// not one. Each piece of a block is looked at by the thread that made it,
// while the block is still in that thread's cache.
std::optional<std::size_t> first_non_finite_frame(const float* left, const float* right, std::size_t n);

// What those looks found in one mixed block: per voice (indexed like the
// graph's voices; a voice that did not sound has nothing), per bus
// (session order), and the master.
struct NonFiniteFinds {
  std::vector<std::optional<std::size_t>> voices;
  std::vector<std::optional<std::size_t>> buses;
  std::optional<std::size_t> master;
};

// The failure text for a block at graph frame `start` with those finds,
// naming the first in the order the signal flows, as non_finite_in_block
// names it; none when nothing was found.
std::optional<std::string> non_finite_failure(const MixGraph& graph, const NonFiniteFinds& found,
                                              const Session& session, std::uint64_t start);

}  // namespace sorvani::render
