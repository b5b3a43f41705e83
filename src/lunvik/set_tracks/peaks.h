#pragma once
// The waveform of a set track as the browser draws it: per bucket the lowest
// and highest level of the track's mid signal, rounded to three decimals.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "lunvik/live/live_fwd.h"

namespace sorvani::audio {
class CachedAudio;
}

namespace sorvani::set_tracks {

inline constexpr std::uint64_t kDefaultPeakBuckets = 1200;
inline constexpr std::uint64_t kFewestPeakBuckets = 16;
inline constexpr std::uint64_t kMostPeakBuckets = 8000;

// The bucket count used for an asked one: clamped to 16 ... 8000.
std::size_t peak_bucket_count(std::uint64_t asked);

// Minimum, then maximum, per bucket: 2 x `buckets` values. A bucket covers
// frames [j F / B, (j + 1) F / B), at least one frame (so buckets overlap
// on a track shorter than their count); its levels start at 0, skip mid
// values that are not a number, and are rounded to three decimals.
// `interleaved` is stereo: frame k is samples 2k and 2k + 1.
std::vector<float> peak_buckets(std::span<const float> interleaved, std::size_t buckets);
// The same of a track's decoded audio, read piece by piece; fails when the
// file fails to read.
Result<std::vector<float>> peak_buckets(const audio::CachedAudio& audio, std::size_t buckets);

struct TrackPeaks {
  std::vector<float> peaks;
  double seconds = 0;
};

// The peaks of the open set's track `track` (its id, byte for byte), its
// audio from the set's cache or decoded now. Refusals: "no set is open"
// (conflict), "no such track" (not found), the decoder's message (refused).
// Long work on a first decoding: call it where blocking is allowed.
Result<TrackPeaks> track_peaks(live::SetStore& store, const std::string& track,
                               std::uint64_t asked_buckets);

// The reply: {"peaks": [...], "seconds": s, "track": id}, compact, in that
// order (null for a number that is not finite).
std::string peaks_reply_json(const TrackPeaks& peaks, const std::string& track);

}  // namespace sorvani::set_tracks
