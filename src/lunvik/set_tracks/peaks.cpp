#include "lunvik/set_tracks/peaks.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/json/value.h"
#include "lunvik/live/set_store.h"
#include "records/live_set_reply.h"

namespace sorvani::set_tracks {
namespace {

// A level that rounds to nothing is written 0, never -0.
float three_decimals(float level) {
  const double rounded = std::round(static_cast<double>(level) * 1000.0) / 1000.0;
  return rounded == 0.0 ? 0.0f : static_cast<float>(rounded);
}

json::Value number_or_null(double value) {
  return std::isfinite(value) ? json::Value(value) : json::Value(nullptr);
}

}  // namespace

std::size_t peak_bucket_count(std::uint64_t asked) {
  return static_cast<std::size_t>(std::clamp(asked, kFewestPeakBuckets, kMostPeakBuckets));
}

namespace {

// Bucket j of `buckets` over `frames` frames: [start, end).
std::pair<std::uint64_t, std::uint64_t> bucket_range(std::uint64_t j, std::uint64_t frames,
                                                     std::size_t buckets) {
  const std::uint64_t start = j * frames / buckets;
  std::uint64_t end = (j + 1) * frames / buckets;
  if (end <= start) end = start + 1;
  return {start, std::min(end, frames)};
}

struct Extent {
  float low = 0.0f, high = 0.0f;
  void take(std::span<const float> interleaved) {
    for (std::size_t k = 0; k + 1 < interleaved.size(); k += 2) {
      const float mid = (interleaved[k] + interleaved[k + 1]) * 0.5f;
      if (std::isnan(mid)) continue;
      low = std::min(low, mid);
      high = std::max(high, mid);
    }
  }
};

// Frames read from a track's file at once while its peaks are taken.
constexpr std::uint64_t kPeakReadFrames = 1 << 16;

}  // namespace

std::vector<float> peak_buckets(std::span<const float> interleaved, std::size_t buckets) {
  const std::uint64_t frames = interleaved.size() / 2;
  std::vector<float> peaks;
  peaks.reserve(2 * buckets);
  for (std::uint64_t j = 0; j < buckets; ++j) {
    const auto [start, end] = bucket_range(j, frames, buckets);
    Extent extent;
    if (start < end) extent.take(interleaved.subspan(2 * start, 2 * (end - start)));
    peaks.push_back(three_decimals(extent.low));
    peaks.push_back(three_decimals(extent.high));
  }
  return peaks;
}

Result<std::vector<float>> peak_buckets(const audio::CachedAudio& audio, std::size_t buckets) {
  const std::uint64_t frames = audio.frames();
  std::vector<float> peaks;
  peaks.reserve(2 * buckets);
  std::vector<float> piece;
  for (std::uint64_t j = 0; j < buckets; ++j) {
    const auto [start, end] = bucket_range(j, frames, buckets);
    Extent extent;
    for (std::uint64_t at = start; at < end; at += kPeakReadFrames) {
      piece.resize(static_cast<std::size_t>(2 * std::min(kPeakReadFrames, end - at)));
      if (Status read = audio.read(at, piece); !read) return std::move(read).error();
      extent.take(piece);
    }
    peaks.push_back(three_decimals(extent.low));
    peaks.push_back(three_decimals(extent.high));
  }
  return peaks;
}

Result<TrackPeaks> track_peaks(live::SetStore& store, const std::string& track,
                               std::uint64_t asked_buckets) {
  live::SharedAudio audio;
  {
    // Held until the audio is decoded: no change of the set lands meanwhile.
    const live::SetReadGuard open = store.read_blocking();
    if (!*open) return fail(ErrorKind::conflict, "no set is open");
    const auto& tracks = (*open)->set.tracks;
    const auto found = std::find_if(tracks.begin(), tracks.end(),
                                    [&](const SetTrack& t) { return t.id == track; });
    if (found == tracks.end()) return fail(ErrorKind::not_found, "no such track");
    auto cached = live::cached_track_audio(**open, *found);
    if (!cached) return std::move(cached).error().or_kind(ErrorKind::refused);
    audio = std::move(cached).value();
  }
  TrackPeaks peaks;
  auto taken = peak_buckets(*audio, peak_bucket_count(asked_buckets));
  if (!taken) return std::move(taken).error();
  peaks.peaks = std::move(taken).value();
  peaks.seconds = static_cast<double>(audio->frames()) / audio->sample_rate();
  return peaks;
}

std::string peaks_reply_json(const TrackPeaks& peaks, const std::string& track) {
  // Written by hand in the order the browser reads, not sorted by key.
  return "{\"peaks\":" + json::write_value_compact(to_json_value(peaks.peaks)) +
         ",\"seconds\":" + json::write_value_compact(number_or_null(peaks.seconds)) +
         ",\"track\":" + json::write_value_compact(json::Value(track)) + "}";
}

}  // namespace sorvani::set_tracks
