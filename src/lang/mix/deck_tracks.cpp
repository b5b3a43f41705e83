/*
 * Indexes tracks by exact id and by case-folded file name, id and name, so that a text finds its
 * tracks and each track gets a text to be shown under.
 */
#include "lang/mix/deck_tracks.h"

#include "base/text/text.h"
#include "lang/mix/checker.h"

namespace sorvani::mix {

DeckTracks::DeckTracks(const std::vector<MixTrack>& tracks) {
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    exact_ids_[tracks[i].id].push_back(i);
    files_[text::to_lower(tracks[i].file_name)].push_back(i);
    ids_[text::to_lower(tracks[i].id)].push_back(i);
    names_[text::to_lower(tracks[i].name)].push_back(i);
  }
  shown_.reserve(tracks.size());
  // This needs every track indexed first: named can tell that a file name is shared, or is another
  // track's exact id, only from the full tables. In both cases the id is shown.
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    // A path without a file name (a folder's, "..") has nothing to show.
    const std::vector<std::size_t> by_file = named(tracks[i].file_name);
    const bool file_reaches = !tracks[i].file_name.empty() && by_file.size() == 1 && by_file.front() == i;
    shown_.push_back(file_reaches ? tracks[i].file_name : tracks[i].id);
  }
}

std::vector<std::size_t> DeckTracks::named(std::string_view text) const {
  if (const auto exact = exact_ids_.find(std::string(text)); exact != exact_ids_.end()) {
    return exact->second;
  }
  const std::string folded = text::to_lower(text);
  for (const Keys* keys : {&files_, &ids_, &names_}) {
    if (const auto found = keys->find(folded); found != keys->end()) return found->second;
  }
  return {};
}

}  // namespace sorvani::mix
