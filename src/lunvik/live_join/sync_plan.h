#pragma once
// The pure steps of bringing a guest's copy of a set up to date: where each
// shared track lies in the copy, which names a master may give tracks and
// shared files, the bounds on what a master may ask a guest to hold, and
// the progress texts of a download.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "records/live_set.h"

namespace sorvani::live_join {

// What a guest follows at most: a master sending more is refused.
inline constexpr std::size_t kMaxSharedTracks = 1024;
inline constexpr std::uint64_t kMaxTrackBytes = std::uint64_t{64} << 30;

// The sample rate of a guest's set.json when the master has not told its own.
inline constexpr std::uint32_t kFallbackSampleRate = 44100;

// The tracks of the newest tracks act; empty without one.
std::vector<SharedTrack> record_tracks(const std::vector<Entry>& entries);

// Refuses a track list beyond the bounds above, or one with a hash that is
// no SHA-256 digest (kNotATrackHash), with a message for the producer.
Status check_track_bounds(const std::vector<SharedTrack>& tracks);

// Refuses entries whose player the name rule would not let in
// (live::check_player_name): every studio of the set shows who acted, and
// a name that reverses or breaks the line around it, or runs on, would
// show there as it never could have been written. "entry <seq> of the
// master's record names a player with control characters: leave the set"
// or "... a player of <n> bytes, past the 40 a name may have: leave the set".
Status check_entry_players(const std::vector<Entry>& entries);

// Whether a track's file name may name a file in the copy's tracks folder:
// a plain name of one component (no "/" or "\").
bool is_track_file_name(std::string_view name);

// "the master named a track "<name>", which cannot be a file name here",
// the name quoted with JSON escapes.
std::string bad_track_name_text(std::string_view name);

// The name of each track's file in the copy's tracks folder, in list order:
// its file_name, except that a track whose file_name an earlier track of
// other content holds gets "<stem>-<first 12 hex digits of its hash><ext>"
// (longer when that is taken too), so two songs both called master.wav keep
// a file each. Tracks of equal content share one file.
std::vector<std::string> local_track_names(const std::vector<SharedTrack>& tracks);

// The part file of a download: the track's file with its extension
// replaced by "part" (kick.wav and kick give kick.part), prefixed with "~"
// for as long as that is the name of a track's file in `names`, so a
// download never writes under a track's name.
std::string part_file_name(std::string_view local_name, const std::vector<std::string>& names);

// Whether a shared file may be written into the copy: a keltra program
// (".klx") at a plain relative path outside live/, tracks/ and bounces/.
bool is_shared_program_name(std::string_view name);

// The progress of one download.
struct FetchProgress {
  using Clock = std::chrono::steady_clock;
  std::string file_name;
  std::size_t index = 1;  // from 1
  std::size_t count = 1;
  std::uint64_t bytes = 0;  // as announced
  Clock::time_point start;
  Clock::time_point last;  // of the last text; the start at first
};

// "fetching kick.wav (1/3, 12.3 MB)"
std::string fetch_announcement(const FetchProgress& progress);

// "fetching kick.wav (1/3): 4.0 of 12.3 MB, 3.98 MB/s" when a whole second
// has passed since the last text (which `now` then becomes); none before.
std::optional<std::string> fetch_progress_text(FetchProgress& progress, std::uint64_t received,
                                               FetchProgress::Clock::time_point now);

}  // namespace sorvani::live_join
