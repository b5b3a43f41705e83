#pragma once
// Reading the stems on worker threads, and the tables the later phases take
// from their bar statistics: which bars each stem sounds in, the clips in
// which it sounds on its own time line, and which stems sound in each bar.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "daw/arrange/measure.h"
#include "records/arrangement.h"
#include "records/clip.h"
#include "records/session_fwd.h"

namespace sorvani::arrange {

// One stem to read: the track's file and offset, and its index in the
// session's track list.
struct ReadingJob {
  std::string file;
  std::size_t index = 0;
  std::uint64_t offset = 0;
};

// One job per track, in track order.
std::vector<ReadingJob> reading_jobs(std::span<const Track> tracks);

// The workers a stem reading starts: the crews' one sizing rule
// (audio::crew_size) with nothing asked.
unsigned stem_worker_count();

// A job's outcome: empty when its worker ended abnormally.
using StemSlot = std::optional<Result<BarMeasurement>>;

// Measures every job on a crew of `workers` (as crew_size makes it), job i
// on worker i mod workers, each worker its jobs one after another; with no
// thread to be had, all on this one. One slot per job, in job order.
Result<std::vector<StemSlot>> read_stems(std::span<const ReadingJob> jobs, double bar_frames,
                                         std::uint64_t bars, unsigned workers);

// One flag per bar.
using BarFlags = std::vector<std::uint8_t>;

// Where a stem's file lies on the song's time line: its first frame and
// its length, in frames.
struct StemExtent {
  std::uint64_t offset = 0;
  std::uint64_t frames = 0;
};

// The tracks' extents, in track order.
std::vector<StemExtent> stem_extents(std::span<const Track> tracks);

// Per stem: the bar sounds when its level is above both -60 dB and the
// stem's loudest bar less 50 dB.
std::vector<BarFlags> sounding_bars(std::span<const BarMeasurement> stems);

// Per stem: the bar holds sound above -90 dBFS (its peak), however quiet
// beside the stem's loudest.
std::vector<BarFlags> audible_bars(std::span<const BarMeasurement> stems);

// The level below which a stem's sound counts as gone.
inline constexpr float kAudibleDb = -120.0f;

// Each stem's clips taken on through the audible bars around them, so the
// sound before a clip's first sounding bar and its tail after the last
// (the release, the reverb) play until they die away, though never into
// the stem's clip before or after: one that they reach is joined. The
// clips stay within the stem's extent.
void keep_tails(std::vector<std::vector<Clip>>& clips, std::span<const BarFlags> audible,
                std::span<const StemExtent> extents, double bar_frames, std::uint64_t stem_bars);

// Per stem, the clips in which it sounds: runs of sounding bars (a single
// silent bar between two sounding ones is bridged), cut to the stem's own
// extent on the song's time line.
std::vector<std::vector<Clip>> own_clips(std::span<const BarFlags> sounding,
                                         std::span<const StemExtent> extents, double bar_frames,
                                         std::uint64_t stem_bars);

// Per song bar, the ascending indices of the stems sounding in it; empty
// past the stems.
std::vector<std::vector<std::uint32_t>> bar_stems(std::span<const BarFlags> sounding,
                                                  std::uint64_t stem_bars,
                                                  std::uint64_t song_bars);

// The stems in [from, to) sounding at `bar` (below stem_bars), ascending.
std::vector<std::size_t> stems_sounding_at_bar(std::span<const BarFlags> sounding,
                                               std::uint64_t bar, std::size_t from,
                                               std::size_t to);

// One flag per stem: listed in `table` in any bar of [a, b), both cut to
// the song.
BarFlags stems_sounding_in_bars(std::span<const std::vector<std::uint32_t>> table,
                                std::size_t stem_count, std::uint64_t a, std::uint64_t b);

// round(x), halves away from zero, as a frame; a negative value is 0.
std::uint64_t round_frame(double x);

// Adds bar `bar`, which lies after every bar of `spans`, to them: the
// last span grows when it ends at the bar.
void add_bar(std::vector<BarSpan>& spans, std::uint64_t bar);

// The spans of the bars flagged, and the flags of `bars` bars in spans.
std::vector<BarSpan> spans_of(const BarFlags& flags);
BarFlags flags_of(std::span<const BarSpan> spans, std::uint64_t bars);

}  // namespace sorvani::arrange
