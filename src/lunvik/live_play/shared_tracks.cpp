/*
 * Both lookups walk the record from its newest entry back and stop at the first tracks act, so
 * that act alone decides which tracks count.
 */
#include "lunvik/live_play/shared_tracks.h"

#include <variant>

#include "lunvik/live/record.h"

namespace sorvani::live_play {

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
    // The walk ends here even without a match: a track that only an older list holds is no longer
    // shared.
    return std::nullopt;
  }
  return std::nullopt;
}

bool shared_tracks_changed(const std::vector<SharedTrack>& shared, const std::vector<SharedTrack>& next) {
  // Lists of unequal length differ before set_tracks_equal is asked.
  return shared.size() != next.size() || !live::set_tracks_equal(shared, next);
}

}  // namespace sorvani::live_play
