/*
 * Puts tracks into their arranged order and finds a track's measured bars once its position has
 * changed. The order compares bus rank, then entry time, then lower-cased name;
 * compare_arranged_tracks and sort_arranged_tracks each spell out these keys, so a change to one
 * must be made in the other. Sorting makes the indices in the reading jobs useless for looking up
 * a track, so stem_bar_stats_for_track matches by file and offset instead.
 */
#include "daw/arrange/track_order.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "base/text/text.h"
#include "records/session.h"

namespace sorvani::arrange {
namespace {

// Looks at every clip for the smallest start, so the clips need not be in time order.
std::uint64_t entry_time(const Track& track) {
  if (track.clips.empty()) return track.offset;
  std::uint64_t first = track.clips.front().start;
  for (const Clip& clip : track.clips) first = std::min(first, clip.start);
  return first;
}

}  // namespace

int bus_rank(std::string_view bus) {
  static constexpr std::array<std::string_view, 8> kOrder = {
      "drums", "bass", "synth", "pad", "voice", "fx", "send", "other"};
  for (std::size_t i = 0; i < kOrder.size(); ++i) {
    if (bus == kOrder[i]) return static_cast<int>(i);
  }
  // Larger than any listed rank, so unknown and empty bus names share one place at the end.
  return 99;
}

bool compare_arranged_tracks(const Track& a, const Track& b) {
  const int ra = bus_rank(a.bus), rb = bus_rank(b.bus);
  if (ra != rb) return ra < rb;
  const std::uint64_t ea = entry_time(a), eb = entry_time(b);
  if (ea != eb) return ea < eb;
  // Byte order of UTF-8 is code point order; a prefix sorts first.
  return text::to_lower(a.name) < text::to_lower(b.name);
}

void sort_arranged_tracks(std::vector<Track>& tracks) {
  // The lower-cased names are made once per track, not once per comparison.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(tracks.size());
  for (std::size_t i = 0; i < tracks.size(); ++i) keys.emplace_back(text::to_lower(tracks[i].name), i);
  // Indices are sorted rather than the tracks, so that keys[x] and tracks[x] keep belonging
  // together during the sort.
  std::vector<std::size_t> order(tracks.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    const Track& a = tracks[x];
    const Track& b = tracks[y];
    const int ra = bus_rank(a.bus), rb = bus_rank(b.bus);
    if (ra != rb) return ra < rb;
    const std::uint64_t ea = entry_time(a), eb = entry_time(b);
    if (ea != eb) return ea < eb;
    return keys[x].first < keys[y].first;
  });
  std::vector<Track> sorted;
  sorted.reserve(tracks.size());
  // Each index occurs once in the order, so no track is moved from twice.
  for (std::size_t i : order) sorted.push_back(std::move(tracks[i]));
  tracks = std::move(sorted);
}

std::optional<StemStats> stem_bar_stats_for_track(const Track& track,
                                                  std::span<const ReadingJob> jobs,
                                                  std::span<const BarMeasurement> stems) {
  for (const ReadingJob& job : jobs) {
    // Tracks that share both file and offset all get the first such job's bars, under their own
    // id.
    if (job.file == track.file && job.offset == track.offset && job.index < stems.size()) {
      return StemStats{track.id, stems[job.index].bars};
    }
  }
  return std::nullopt;
}

}  // namespace sorvani::arrange
