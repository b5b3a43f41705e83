/*
 * Decides what a guest accepts from a master's record, under which names it keeps the files, and
 * how a download's progress reads. record_tracks picks the list in force, and the checks refuse a
 * list or entries beyond the bounds with a text for the producer. The naming functions then give
 * each track its file and its part file, so local_track_names has to run first: part_file_name
 * needs the finished list of names. Nothing here touches the disk or keeps state; the one thing
 * changed is the FetchProgress a caller passes in.
 */
#include "lunvik/live_join/sync_plan.h"

#include <cstdio>
#include <set>

#include "base/json/value.h"
#include "lunvik/live/codes.h"
#include "lunvik/live_join/track_fetch.h"

namespace sorvani::live_join {
namespace {

std::string with_one_decimal(double value) {
  // Room enough for any byte count: the largest 64-bit one is about 18446744073709.6 MB, sixteen
  // characters.
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string with_two_decimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// Decimal megabytes, unlike the track bound, which counts in binary GiB: 12'300'000 bytes show as
// 12.3.
double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1'000'000.0; }

// The bracket stays open on purpose: the announcement goes on with the size inside it, the
// progress text closes it at once.
std::string progress_head(const FetchProgress& progress) {
  return "fetching " + progress.file_name + " (" + std::to_string(progress.index) + "/" +
         std::to_string(progress.count);
}

}  // namespace

std::vector<SharedTrack> record_tracks(const std::vector<Entry>& entries) {
  // Searched from the newest end, since a later tracks act replaces the whole list before it. A
  // newest act with no tracks ends the search too, so older tracks do not come back.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (const auto* tracks = std::get_if<ActTracks>(&it->act)) return tracks->tracks;
  }
  return {};
}

Status check_track_bounds(const std::vector<SharedTrack>& tracks) {
  // The count comes first, so the loop below runs at most kMaxSharedTracks times. Exactly that
  // many still pass.
  if (tracks.size() > kMaxSharedTracks) {
    return fail(ErrorKind::refused, "the master shares more than " +
                                        std::to_string(kMaxSharedTracks) +
                                        " tracks, more than a guest follows: leave the set");
  }
  for (const SharedTrack& track : tracks) {
    // The hash names the track's download and, where two tracks share a
    // file name, its file in the copy: it must be a digest and nothing else.
    if (!live::is_sha256_hex(track.hash)) {
      return fail(ErrorKind::refused, std::string(kNotATrackHash) + ": leave the set");
    }
    if (track.bytes > kMaxTrackBytes) {
      // The shift undoes the one in the constant: 64 << 30 bytes are told as 64 GiB.
      return fail(ErrorKind::refused, "the master shares a track of more than " +
                                          std::to_string(kMaxTrackBytes >> 30) +
                                          " GiB, more than a guest follows: leave the set");
    }
  }
  return {};
}

Status check_entry_players(const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    if (live::check_player_name(entry.by)) continue;
    // Only the entry's number is told, not the name itself, whose control characters would
    // otherwise end up in this message.
    const std::string head = "entry " + std::to_string(entry.seq) + " of the master's record names a player ";
    if (live::holds_control_character(entry.by)) {
      return fail(ErrorKind::refused, head + "with control characters: leave the set");
    }
    return fail(ErrorKind::refused, head + "of " + std::to_string(entry.by.size()) + " bytes, past the " +
                                        std::to_string(live::kMostPlayerNameBytes) +
                                        " a name may have: leave the set");
  }
  return {};
}

bool is_track_file_name(std::string_view name) {
  // A backslash is refused as well, though POSIX would take it as an ordinary character of a name.
  return live::is_plain_file_name(name) && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos;
}

std::string bad_track_name_text(std::string_view name) {
  // Writing the name as a JSON string escapes quotes and control characters, so the text stays on
  // one line whatever the master sent.
  return "the master named a track " + json::write_value_compact(json::Value(std::string(name))) +
         ", which cannot be a file name here";
}

std::vector<std::string> local_track_names(const std::vector<SharedTrack>& tracks) {
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const SharedTrack& track = tracks[i];
    std::string name = track.file_name;
    bool shares_content = false;
    for (std::size_t j = 0; j < i; ++j) {
      if (names[j] == name && tracks[j].hash == track.hash) shares_content = true;
    }
    if (!shares_content && taken.contains(name)) {
      // The tag goes between stem and extension, so the file keeps its type: a second master.wav
      // whose hash starts with 0123456789ab becomes master-0123456789ab.wav.
      const std::filesystem::path as_path(track.file_name);
      const std::string stem = as_path.stem().string();
      const std::string extension = as_path.extension().string();
      // Each round gives a different name, so the loop ends: 12 digits of the hash, then 13, up to
      // all 64, and after that the full hash followed by 1, 2 and so on. The set also holds names
      // made here, so a later track that is really called like one of them is moved aside too.
      for (std::size_t digits = 12; taken.contains(name); ++digits) {
        const std::string tag = digits <= track.hash.size()
                                    ? track.hash.substr(0, digits)
                                    : track.hash + std::to_string(digits - track.hash.size());
        name = stem + "-" + tag + extension;
      }
    }
    taken.insert(name);
    names.push_back(std::move(name));
  }
  return names;
}

std::string part_file_name(std::string_view local_name, const std::vector<std::string>& names) {
  // The extension is dropped, so kick.wav and kick.mp3 both give kick.part: two such downloads
  // must not run at the same time. If a track is itself called kick.part, the result is
  // ~kick.part.
  std::string part = std::filesystem::path(local_name).replace_extension("part").string();
  while (std::find(names.begin(), names.end(), part) != names.end()) part.insert(0, "~");
  return part;
}

bool is_shared_program_name(std::string_view name) {
  // Five characters is the shortest name with something before ".klx".
  if (!live::is_plain_file_name(name) || !name.ends_with(".klx") || name.size() < 5) return false;
  const std::size_t cut = name.find_first_of("/\\");
  const std::string_view first = name.substr(0, cut);
  // With no separator the file lies at the top of the copy, where no reserved folder can be meant:
  // live.klx is allowed, live/a.klx is not. Only the first component counts, so beats/live/a.klx
  // is allowed too.
  if (cut == std::string_view::npos) return true;
  return first != "live" && first != "tracks" && first != "bounces";
}

std::string fetch_announcement(const FetchProgress& progress) {
  return progress_head(progress) + ", " + with_one_decimal(megabytes(progress.bytes)) + " MB)";
}

std::optional<std::string> fetch_progress_text(FetchProgress& progress, std::uint64_t received,
                                               FetchProgress::Clock::time_point now) {
  // A time before the last text gives none, the same as one less than a second after it.
  if (now < progress.last || now - progress.last < std::chrono::seconds(1)) return std::nullopt;
  progress.last = now;
  // The rate is the average since the start, not since the last text: 4'000'000 bytes after 1.005
  // seconds give 3.98 MB/s. The floor of a millisecond keeps the division away from zero.
  const double seconds = std::chrono::duration<double>(now - progress.start).count();
  const double rate = megabytes(received) / std::max(seconds, 0.001);
  return progress_head(progress) + "): " + with_one_decimal(megabytes(received)) + " of " +
         with_one_decimal(megabytes(progress.bytes)) + " MB, " + with_two_decimals(rate) +
         " MB/s";
}

}  // namespace sorvani::live_join
