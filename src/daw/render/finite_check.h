#pragma once
// A render whose samples no file can mean is a failure, never a file to
// measure: samples that are not numbers (an infinite gain, a filter that
// blew up) would be read back as silence, and samples past +60 dBFS (gains
// stacked on gains; an insert's output held at the largest float, where
// it stops being a level at all) would be measured as hundreds of dB. After
// each block is mixed, the check looks at what the block made, in the order
// the signal flows (the tracks in session order, then the buses, then the
// master), so the text names where the samples first went wrong. Every
// renderer runs it: the project render on its pipeline, and every other
// (session, plan, pad, example, set) through run_graph.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorvani::render {

struct MixGraph;

// The loudest sample a render may make: +60 dBFS. A mix lives below
// 0 dBFS, and the loudest strip gains (+24 dB on a track, a bus and the
// master) with every insert's make-up leave far more room than a song
// uses; a level past it means a setting ran away.
inline constexpr float kLoudestRenderSample = 1000.0f;

// The first frame of a block where a sample is not a number or lies past
// kLoudestRenderSample, and which of the two it is.
struct SampleFault {
  std::size_t frame = 0;
  bool non_finite = false;  // else: too loud
};

// The first frame of `n` where either side is at fault. Each piece of a
// block is looked at by the thread that made it, while the block is still
// in that thread's cache.
std::optional<SampleFault> first_sample_fault(const float* left, const float* right, std::size_t n);

// What those looks found in one mixed block: per voice (indexed like the
// graph's voices; a voice that did not sound has nothing), per bus (in
// the graph's order), and the master.
struct SampleFaults {
  std::vector<std::optional<SampleFault>> voices;
  std::vector<std::optional<SampleFault>> buses;
  std::optional<SampleFault> master;
};

// The failure text for a block at graph frame `start` with those finds,
// naming the first in the order the signal flows; none when nothing was
// found.
std::optional<std::string> sample_fault_failure(const MixGraph& graph, const SampleFaults& found,
                                                std::uint64_t start);

// The failure text for the block of `n` frames at graph frame `start` that
// `graph` has just mixed, or none when every sample of every voice that
// sounded, every bus and the master (the master alone for a graph that
// judges only it, a set's) is a number within the ceiling.
std::optional<std::string> sample_fault_in_block(const MixGraph& graph, std::uint64_t start, std::size_t n);

}  // namespace sorvani::render
