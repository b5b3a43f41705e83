/*
 * Scans a mixed block for samples that are not finite or lie past the ceiling, and turns one find
 * into a sentence the user can act on. sample_fault_in_block reads the graph's own buffers once a
 * block is mixed, first_sample_fault does the scanning, and sample_fault_failure chooses which
 * strip to name. Frames in a SampleFault count from the start of the block, so the block's own
 * start is added only when the text is made.
 */
#include "daw/render/finite_check.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "daw/render/mix_graph.h"
#include "daw/render/mixer.h"
#include "integrations/loudness/measure.h"

namespace sorvani::render {

// A file a render writes is measured under the same ceiling it was made to.
static_assert(loudness::kLoudestMeasuredSample == kLoudestRenderSample);

namespace {

// A fault at frame 480 of a block starting at 96000 reads "2.010 s" at 48000 Hz. A rate of zero
// divides by 1 instead, so the text can still be made.
std::string failure_text(const SampleFault& fault, const std::string& where, std::uint64_t start,
                         std::uint32_t rate) {
  char at[48];
  std::snprintf(at, sizeof at, "%.3f s",
                static_cast<double>(start + fault.frame) / (rate == 0 ? 1.0 : rate));
  const std::string what = fault.non_finite ? "the render went non-finite (NaN or infinite samples)"
                                            : "the render went past +60 dBFS (samples no file can mean)";
  return what + " at " + std::string(at) + ", first in " + where + ": lower the gain or the setting that drives it";
}

template <class Buffer>
std::optional<SampleFault> first_fault_in(const Buffer& buffer, std::size_t n) {
  return first_sample_fault(buffer.left.data(), buffer.right.data(),
                            std::min({n, buffer.left.size(), buffer.right.size()}));
}

std::string name_at(const std::vector<std::string>& names, std::size_t i) {
  return i < names.size() ? names[i] : std::string("?");
}

}  // namespace

std::optional<SampleFault> first_sample_fault(const float* left, const float* right, std::size_t n) {
  // Past the ceiling, an infinity and a NaN all have magnitude bits above
  // the ceiling's: one pass of integer tests without a branch (which
  // vectorises) tells whether the block needs the closer look that finds
  // the frame.
  constexpr std::uint32_t kMagnitude = 0x7FFFFFFFu;
  constexpr std::uint32_t kCeiling = std::bit_cast<std::uint32_t>(kLoudestRenderSample);
  std::uint32_t seen = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t l, r;
    std::memcpy(&l, left + i, sizeof l);
    std::memcpy(&r, right + i, sizeof r);
    // Clearing the sign bit makes -1001 and 1001 compare alike. A sample of exactly 1000 has bits
    // equal to the ceiling's and passes.
    seen |= static_cast<std::uint32_t>((l & kMagnitude) > kCeiling) | static_cast<std::uint32_t>((r & kMagnitude) > kCeiling);
  }
  if (seen == 0) return std::nullopt;
  for (std::size_t i = 0; i < n; ++i) {
    // Finiteness is tested first because an infinity would also pass the size test below and be
    // reported as merely too loud.
    if (!std::isfinite(left[i]) || !std::isfinite(right[i])) return SampleFault{i, true};
    if (std::fabs(left[i]) > kLoudestRenderSample || std::fabs(right[i]) > kLoudestRenderSample) {
      return SampleFault{i, false};
    }
  }
  return std::nullopt;
}

std::optional<std::string> sample_fault_failure(const MixGraph& graph, const SampleFaults& found,
                                                std::uint64_t start) {
  const std::uint32_t rate = graph.sample_rate;
  // The order is by strip, not by frame: a find at frame 200 of voice 0 is named ahead of one at
  // frame 10 of voice 2.
  for (std::size_t v = 0; v < found.voices.size() && v < graph.voices.size(); ++v) {
    if (const auto& fault = found.voices[v]) {
      return failure_text(*fault, "track " + name_at(graph.voice_names, v), start, rate);
    }
  }
  for (std::size_t b = 0; b < found.buses.size(); ++b) {
    if (const auto& fault = found.buses[b]) {
      return failure_text(*fault, "bus " + name_at(graph.bus_names, b), start, rate);
    }
  }
  if (found.master) return failure_text(*found.master, "the master", start, rate);
  return std::nullopt;
}

std::optional<std::string> sample_fault_in_block(const MixGraph& graph, std::uint64_t start, std::size_t n) {
  SampleFaults found;
  found.master = first_fault_in(graph.mixer.master, n);
  // With the voice and bus lists left empty, only the master can be named.
  if (!graph.judge_every_strip) return sample_fault_failure(graph, found, start);
  for (std::size_t v = 0; v < graph.voices.size(); ++v) {
    const bool sounded = v >= graph.sounded.size() || graph.sounded[v];
    // A voice that did not sound still gets an empty entry, so positions here keep matching
    // graph.voices.
    found.voices.push_back(sounded ? first_fault_in(graph.voices[v], n) : std::nullopt);
  }
  // The mixer has one slot more than there are buses, for voices without a bus. Stopping at
  // bus_names leaves it out.
  for (std::size_t b = 0; b < graph.bus_names.size() && b < graph.mixer.slots.size(); ++b) {
    found.buses.push_back(first_fault_in(graph.mixer.slots[b], n));
  }
  return sample_fault_failure(graph, found, start);
}

}  // namespace sorvani::render
