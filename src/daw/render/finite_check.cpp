#include "daw/render/finite_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "daw/render/mix_graph.h"
#include "daw/render/mixer.h"
#include "records/session.h"

namespace sorvani::render {
namespace {

// One block's two sides, however they are held.
struct SidePair {
  const float* left = nullptr;
  const float* right = nullptr;
  std::size_t size = 0;
};

template <class Buffer>
SidePair sides_of(const Buffer& buffer) {
  return {buffer.left.data(), buffer.right.data(), std::min(buffer.left.size(), buffer.right.size())};
}

// The first of the `n` frames where either side is not a number.
std::optional<std::size_t> first_bad_frame(const SidePair& sides, std::size_t n) {
  for (std::size_t i = 0; i < n && i < sides.size; ++i) {
    if (!std::isfinite(sides.left[i]) || !std::isfinite(sides.right[i])) return i;
  }
  return std::nullopt;
}

std::string failure_text(const std::string& where, std::uint64_t frame, std::uint32_t rate) {
  char at[48];
  std::snprintf(at, sizeof at, "%.3f s", static_cast<double>(frame) / (rate == 0 ? 1.0 : rate));
  return "the render went non-finite (NaN or infinite samples) at " + std::string(at) + ", first in " + where +
         ": lower the gain or the setting that drives it";
}

// The failure for the first track, bus or master (in the order the signal
// flows) whose block holds a sample that is not a number.
template <class VoiceAt>
std::optional<std::string> first_non_finite(const MixGraph& graph, VoiceAt voice_at, const Session& session,
                                            std::uint64_t start, std::size_t n) {
  const std::uint32_t rate = session.sample_rate;
  for (std::size_t v = 0; v < graph.voices.size(); ++v) {
    const std::optional<SidePair> heard = voice_at(v);
    if (!heard) continue;
    if (auto bad = first_bad_frame(*heard, n)) {
      const std::size_t track = graph.voices[v].track_index;
      const std::string name = track < session.tracks.size() ? session.tracks[track].name : std::string("?");
      return failure_text("track " + name, start + *bad, rate);
    }
  }
  for (std::size_t b = 0; b < session.buses.size() && b < graph.mixer.slots.size(); ++b) {
    if (auto bad = first_bad_frame(sides_of(graph.mixer.slots[b]), n)) {
      return failure_text("bus " + session.buses[b].name, start + *bad, rate);
    }
  }
  if (auto bad = first_bad_frame(sides_of(graph.mixer.master), n)) return failure_text("the master", start + *bad, rate);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> non_finite_in_block(const MixGraph& graph, const Session& session,
                                               std::uint64_t start, std::size_t n) {
  auto voice_at = [&graph](std::size_t v) -> std::optional<SidePair> {
    if (v < graph.sounded.size() && !graph.sounded[v]) return std::nullopt;
    return sides_of(graph.voices[v]);
  };
  return first_non_finite(graph, voice_at, session, start, n);
}

std::optional<std::string> non_finite_in_mix(const MixGraph& graph, const std::vector<VoiceOutput>& heard,
                                             const Session& session, std::uint64_t start, std::size_t n) {
  auto voice_at = [&heard](std::size_t v) -> std::optional<SidePair> {
    if (v >= heard.size() || !heard[v].sounded) return std::nullopt;
    return SidePair{heard[v].left, heard[v].right, kRenderBlockFrames};
  };
  return first_non_finite(graph, voice_at, session, start, n);
}

}  // namespace sorvani::render
