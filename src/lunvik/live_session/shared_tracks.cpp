/*
 * Turns a set's tracks into the list a master shares, copying the stored fields and asking the
 * file system for each file's size.
 */
#include "lunvik/live_session/shared_tracks.h"

#include <filesystem>
#include <system_error>

#include "lunvik/live/set_folder.h"

namespace sorvani::live_session {

std::vector<SharedTrack> shared_tracks_of_set(const SetFile& set) {
  std::vector<SharedTrack> shared;
  shared.reserve(set.tracks.size());
  for (const SetTrack& track : set.tracks) {
    std::error_code error;
    // This overload reports a failure through error instead of throwing, so one missing file does
    // not stop the rest from being listed.
    const std::uintmax_t size = std::filesystem::file_size(track.file, error);
    shared.push_back(SharedTrack{
        .id = track.id,
        .name = track.name,
        .file_name = live::file_name_string(track.file),
        .hash = track.hash,
        .bytes = error ? 0 : static_cast<std::uint64_t>(size),
        .frames = track.frames,
        .sample_rate = track.sample_rate,
        .channels = track.channels,
        .analysis = track.analysis,
    });
  }
  return shared;
}

}  // namespace sorvani::live_session
