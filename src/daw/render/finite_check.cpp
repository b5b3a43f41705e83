#include "daw/render/finite_check.h"

#include <cmath>
#include <cstdio>

#include "daw/render/mix_graph.h"
#include "records/session.h"

namespace sorvani::render {
namespace {

// The first of the `n` frames where either side is not a number.
template <class Buffer>
std::optional<std::size_t> first_bad_frame(const Buffer& buffer, std::size_t n) {
  for (std::size_t i = 0; i < n && i < buffer.left.size() && i < buffer.right.size(); ++i) {
    if (!std::isfinite(buffer.left[i]) || !std::isfinite(buffer.right[i])) return i;
  }
  return std::nullopt;
}

std::string failure_text(const std::string& where, std::uint64_t frame, std::uint32_t rate) {
  char at[48];
  std::snprintf(at, sizeof at, "%.3f s", static_cast<double>(frame) / (rate == 0 ? 1.0 : rate));
  return "the render went non-finite (NaN or infinite samples) at " + std::string(at) + ", first in " + where +
         ": lower the gain or the setting that drives it";
}

}  // namespace

std::optional<std::string> non_finite_in_block(const MixGraph& graph, const Session& session,
                                               std::uint64_t start, std::size_t n) {
  const std::uint32_t rate = session.sample_rate;
  for (std::size_t v = 0; v < graph.voices.size(); ++v) {
    if (v < graph.sounded.size() && !graph.sounded[v]) continue;
    const Voice& voice = graph.voices[v];
    if (auto bad = first_bad_frame(voice, n)) {
      const std::string name =
          voice.track_index < session.tracks.size() ? session.tracks[voice.track_index].name : std::string("?");
      return failure_text("track " + name, start + *bad, rate);
    }
  }
  for (std::size_t b = 0; b < session.buses.size() && b < graph.mixer.slots.size(); ++b) {
    if (auto bad = first_bad_frame(graph.mixer.slots[b], n)) {
      return failure_text("bus " + session.buses[b].name, start + *bad, rate);
    }
  }
  if (auto bad = first_bad_frame(graph.mixer.master, n)) return failure_text("the master", start + *bad, rate);
  return std::nullopt;
}

}  // namespace sorvani::render
