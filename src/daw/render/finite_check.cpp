#include "daw/render/finite_check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "daw/render/mix_graph.h"
#include "daw/render/mixer.h"
#include "records/session.h"

namespace sorvani::render {
namespace {

std::string failure_text(const std::string& where, std::uint64_t frame, std::uint32_t rate) {
  char at[48];
  std::snprintf(at, sizeof at, "%.3f s", static_cast<double>(frame) / (rate == 0 ? 1.0 : rate));
  return "the render went non-finite (NaN or infinite samples) at " + std::string(at) + ", first in " + where +
         ": lower the gain or the setting that drives it";
}

template <class Buffer>
std::optional<std::size_t> first_bad_frame(const Buffer& buffer, std::size_t n) {
  return first_non_finite_frame(buffer.left.data(), buffer.right.data(),
                                std::min({n, buffer.left.size(), buffer.right.size()}));
}

}  // namespace

std::optional<std::size_t> first_non_finite_frame(const float* left, const float* right, std::size_t n) {
  // A float is not finite when its exponent bits are all set: one pass of
  // integer tests without a branch (which vectorises) tells whether the
  // block needs the closer look that finds the frame.
  constexpr std::uint32_t kExponent = 0x7F800000u;
  std::uint32_t seen = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t l, r;
    std::memcpy(&l, left + i, sizeof l);
    std::memcpy(&r, right + i, sizeof r);
    seen |= static_cast<std::uint32_t>((l & kExponent) == kExponent) | static_cast<std::uint32_t>((r & kExponent) == kExponent);
  }
  if (seen == 0) return std::nullopt;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(left[i]) || !std::isfinite(right[i])) return i;
  }
  return std::nullopt;
}

std::optional<std::string> non_finite_failure(const MixGraph& graph, const NonFiniteFinds& found,
                                              const Session& session, std::uint64_t start) {
  const std::uint32_t rate = session.sample_rate;
  for (std::size_t v = 0; v < found.voices.size() && v < graph.voices.size(); ++v) {
    if (const auto bad = found.voices[v]) {
      const std::size_t track = graph.voices[v].track_index;
      const std::string name = track < session.tracks.size() ? session.tracks[track].name : std::string("?");
      return failure_text("track " + name, start + *bad, rate);
    }
  }
  for (std::size_t b = 0; b < found.buses.size() && b < session.buses.size(); ++b) {
    if (const auto bad = found.buses[b]) return failure_text("bus " + session.buses[b].name, start + *bad, rate);
  }
  if (found.master) return failure_text("the master", start + *found.master, rate);
  return std::nullopt;
}

std::optional<std::string> non_finite_in_block(const MixGraph& graph, const Session& session,
                                               std::uint64_t start, std::size_t n) {
  NonFiniteFinds found;
  for (std::size_t v = 0; v < graph.voices.size(); ++v) {
    const bool sounded = v >= graph.sounded.size() || graph.sounded[v];
    found.voices.push_back(sounded ? first_bad_frame(graph.voices[v], n) : std::nullopt);
  }
  for (std::size_t b = 0; b < session.buses.size() && b < graph.mixer.slots.size(); ++b) {
    found.buses.push_back(first_bad_frame(graph.mixer.slots[b], n));
  }
  found.master = first_bad_frame(graph.mixer.master, n);
  return non_finite_failure(graph, found, session, start);
}

}  // namespace sorvani::render
