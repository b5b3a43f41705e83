#include "lunvik/live_play/shared_tracks.h"

#include <sys/stat.h>

#include <variant>

#include "lunvik/live/record.h"
#include "lunvik/live/set_folder.h"

namespace sorvani::live_play {
namespace {

std::uint64_t file_bytes(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

std::vector<SharedTrack> shared_tracks_of_set(const std::vector<SetTrack>& tracks) {
  std::vector<SharedTrack> shared;
  shared.reserve(tracks.size());
  for (const SetTrack& track : tracks) {
    shared.push_back(SharedTrack{track.id, track.name, live::file_name_string(track.file), track.hash,
                                 file_bytes(track.file), track.frames, track.sample_rate, track.channels,
                                 track.analysis});
  }
  return shared;
}

std::vector<SharedTrack> latest_shared_tracks(const std::vector<Entry>& entries) {
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    if (const auto* tracks = std::get_if<ActTracks>(&entry->act)) return tracks->tracks;
  }
  return {};
}

std::optional<SharedTrack> shared_track_by_hash(const std::vector<Entry>& entries,
                                                const std::string& hash) {
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    const auto* tracks = std::get_if<ActTracks>(&entry->act);
    if (!tracks) continue;
    for (const SharedTrack& track : tracks->tracks) {
      if (track.hash == hash) return track;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

bool shared_tracks_changed(const std::vector<SharedTrack>& shared, const std::vector<SharedTrack>& next) {
  return shared.size() != next.size() || !live::set_tracks_equal(shared, next);
}

}  // namespace sorvani::live_play
