#include "records/session_timing.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "records/session.h"

namespace sorvani {
namespace {

constexpr std::uint64_t kMaxFrames = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > kMaxFrames - b ? kMaxFrames : a + b;
}

std::uint64_t tail_frames(const Session& session) {
  const double tail = std::max(session.tail_seconds, 0.0) * session.sample_rate;
  if (std::isnan(tail)) return 0;
  // 2^64 is the first double that no longer fits.
  if (tail >= 18446744073709551616.0) return kMaxFrames;
  return static_cast<std::uint64_t>(tail);
}

}  // namespace

std::vector<Clip> track_clips_sorted(const Track& track) {
  if (track.clips.empty()) return {Clip{track.offset, 0, track.frames}};
  std::vector<Clip> clips = track.clips;
  std::stable_sort(clips.begin(), clips.end(),
                   [](const Clip& a, const Clip& b) { return a.start < b.start; });
  return clips;
}

std::uint64_t session_length_frames(const Session& session) {
  std::uint64_t end = 0;
  for (const Track& track : session.tracks) {
    for (const Clip& clip : track_clips_sorted(track)) {
      end = std::max(end, saturating_add(clip.start, clip.length));
    }
  }
  return saturating_add(end, tail_frames(session));
}

double session_length_seconds(const Session& session) {
  if (session.sample_rate == 0) return 0.0;
  return static_cast<double>(session_length_frames(session)) / session.sample_rate;
}

}  // namespace sorvani
