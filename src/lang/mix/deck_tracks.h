#pragma once
// Which of a set's tracks a deck's file text names, and the name each track
// is shown under. Every path that turns a name into a track or a track into
// a name goes through here (the checker's decks and remedies, the set's
// listing, the hint after an addition, the assistant's view of the set), so
// a name the studio shows always reaches the track it is shown for.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sorvani::mix {

struct MixTrack;  // checker.h

class DeckTracks {
 public:
  // The tracks are only read, now: the index keeps what it needs.
  explicit DeckTracks(const std::vector<MixTrack>& tracks);

  // The tracks a deck's file text names, in the set's order: the track
  // whose id is the text exactly (an id is the track's own in the set, so
  // every track has a name that reaches it); else those whose file name
  // equals it in any letter case; else those whose id does; else those
  // whose name does. Empty: no track has it; two or more: the text is
  // refused, naming them all, rather than taken for the first.
  std::vector<std::size_t> named(std::string_view text) const;

  // The name track `index` is shown under, one that reaches it alone: its
  // file name, or its id where the file name names other tracks too (two
  // folders' record.wav) or there is none.
  const std::string& shown(std::size_t index) const { return shown_[index]; }
  const std::vector<std::string>& shown_names() const { return shown_; }

 private:
  using Keys = std::unordered_map<std::string, std::vector<std::size_t>>;
  Keys exact_ids_;
  Keys files_;
  Keys ids_;
  Keys names_;
  std::vector<std::string> shown_;
};

}  // namespace sorvani::mix
