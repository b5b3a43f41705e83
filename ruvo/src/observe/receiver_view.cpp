/*
 * Turns corpus text into word ids over one shared vocabulary and answers which cues an entity's
 * read channels contain. read_channel_words builds the whole view in one pass, and the queries
 * below it rely on what it sets up: parallel per-entity lists, sorted id sets and at least one
 * channel per kept entity. The queries look only at the first next[e] channels, so advancing that
 * number is what makes more text visible to them. Cue matching asks the sets first and scans the
 * word sequence only for phrases.
 */
#include "observe/receiver_view.h"

#include <algorithm>
#include <cstdint>

#include "text/words.h"

namespace ruvo::observe {
namespace {

// Sorts the whole list, which suits short inputs such as the words of a key; unique drops only
// neighbouring duplicates, so the sort has to come first.
WordSet set_of(const std::vector<WordId>& ids) {
  WordSet set{ids};
  std::sort(set.ids.begin(), set.ids.end());
  set.ids.erase(std::unique(set.ids.begin(), set.ids.end()), set.ids.end());
  return set;
}

// Distinct ids of long sequences without sorting them whole: each id is
// marked with the number of the set being built, so only the distinct ids
// (usually far fewer than the words of a body) are sorted.
class SetBuilder {
 public:
  WordSet distinct(const std::vector<WordId>& ids, std::size_t vocabulary_size) {
    // Every id passed in must be below vocabulary_size, as it indexes marks_. The vocabulary grows
    // between calls, and new slots start at 0, which no round uses because round_ is raised before
    // the first comparison.
    if (marks_.size() < vocabulary_size) marks_.resize(vocabulary_size, 0);
    ++round_;
    WordSet set;
    for (WordId id : ids) {
      if (marks_[id] == round_) continue;
      marks_[id] = round_;
      set.ids.push_back(id);
    }
    std::sort(set.ids.begin(), set.ids.end());
    return set;
  }

 private:
  std::vector<std::uint64_t> marks_;
  std::uint64_t round_ = 0;
};

}  // namespace

bool WordSet::contains(WordId id) const { return std::binary_search(ids.begin(), ids.end(), id); }

WordId Vocabulary::map_get_by_str(std::string_view word) {
  auto found = ids_.find(word);
  if (found != ids_.end()) return found->second;
  // The next free index doubles as the id, so words_ must only ever grow at its end.
  const auto id = static_cast<WordId>(words_.size());
  words_.emplace_back(word);
  ids_.emplace(words_.back(), id);
  return id;
}

WordId Vocabulary::find(std::string_view word) const {
  auto found = ids_.find(word);
  return found == ids_.end() ? kUnknownWord : found->second;
}

ReceiverView read_channel_words(std::vector<corpus::CorpusEntity> entities, std::uint64_t max_body_words) {
  ReceiverView view;
  SetBuilder sets_of;
  for (corpus::CorpusEntity& entity : entities) {
    std::vector<corpus::Channel> kinds;
    std::vector<std::vector<WordId>> channel_words;
    for (auto& [channel, text] : entity.channels) {
      const std::uint64_t limit = channel == corpus::Channel::Body ? max_body_words : UINT64_MAX;
      std::vector<WordId> ids;
      // The callback adds a word before it tests the limit, so a limit of 0 would still let one
      // word in without this check.
      if (limit > 0) {
        text::for_each_word(text, [&](std::string_view word) {
          ids.push_back(view.vocabulary.map_get_by_str(word));
          return ids.size() < limit;
        });
      }
      // Swapping with an empty string gives the buffer back at once, where clear() would usually
      // keep it allocated.
      std::string().swap(text);  // the text is done with once it is words
      if (ids.empty()) continue;
      kinds.push_back(channel);
      channel_words.push_back(std::move(ids));
    }
    if (kinds.empty()) {
      ++view.unreadable;
      continue;
    }
    std::vector<WordSet> sets;
    sets.reserve(channel_words.size());
    std::vector<WordId> all;
    for (const std::vector<WordId>& ids : channel_words) {
      sets.push_back(sets_of.distinct(ids, view.vocabulary.size()));
      all.insert(all.end(), sets.back().ids.begin(), sets.back().ids.end());
    }
    // Merging the channel sets once more makes a word found in both of two channels count once for
    // the entity, not twice.
    const WordSet distinct = sets_of.distinct(all, view.vocabulary.size());
    view.entity_counts.resize(view.vocabulary.size(), 0);
    for (WordId id : distinct.ids) ++view.entity_counts[id];

    std::vector<WordId> key_ids;
    text::for_each_word(entity.key, [&](std::string_view word) {
      key_ids.push_back(view.vocabulary.map_get_by_str(word));
      return true;
    });
    view.keys.push_back(std::move(entity.key));
    view.snippets.push_back(std::move(entity.snippet));
    view.schedule.push_back(std::move(kinds));
    view.words.push_back(std::move(channel_words));
    view.word_sets.push_back(std::move(sets));
    view.key_word_sets.push_back(set_of(key_ids));
    // The first channel counts as read from the start; it exists because entities without channels
    // were skipped above.
    view.next.push_back(1);
  }
  // Key words may have enlarged the vocabulary after the last count, so the list is stretched to
  // give each id an entry.
  view.entity_counts.resize(view.vocabulary.size(), 0);
  return view;
}

WordSet read_word_set(const ReceiverView& view, std::size_t e) {
  std::vector<WordId> all;
  const std::vector<WordSet>& sets = view.word_sets[e];
  const std::size_t read = std::min<std::size_t>(view.next[e], sets.size());
  for (std::size_t c = 0; c < read; ++c) all.insert(all.end(), sets[c].ids.begin(), sets[c].ids.end());
  return set_of(all);
}

std::uint64_t first_witnessing_cue(const ReceiverView& view, std::size_t e, std::span<const Group> groups,
                                   std::optional<std::span<const corpus::Channel>> channels) {
  // With three groups of which the first and third are found, the result is binary 101, that is 5.
  // Group 64 shares bit 0 with group 0.
  std::uint64_t mask = 0;
  const std::size_t read = std::min<std::size_t>(view.next[e], view.schedule[e].size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    bool found = false;
    for (const Cue& cue : groups[g]) {
      for (std::size_t c = 0; c < read && !found; ++c) {
        // A given but empty list of kinds excludes every channel, unlike no list at all, which
        // admits them all.
        if (channels && std::find(channels->begin(), channels->end(), view.schedule[e][c]) == channels->end()) {
          continue;
        }
        found = channel_contains_cue(view, e, c, cue);
      }
      if (found) break;
    }
    if (found) mask |= std::uint64_t{1} << (g % 64);
  }
  return mask;
}

bool channel_contains_cue(const ReceiverView& view, std::size_t e, std::size_t c, std::span<const WordId> cue) {
  // Without this an empty cue would pass the loop and match everywhere, since std::search finds an
  // empty sequence at the start.
  if (cue.empty()) return false;
  const WordSet& set = view.word_sets[e][c];
  for (WordId id : cue) {
    if (id == kUnknownWord || !set.contains(id)) return false;
  }
  if (cue.size() == 1) return true;
  const std::vector<WordId>& words = view.words[e][c];
  if (words.size() < cue.size()) return false;
  // The set test ignores order and distance. In the words 4 7 4 9 the cue 4 9 is found at the
  // third word, while 9 4 passes the set test and fails here.
  return std::search(words.begin(), words.end(), cue.begin(), cue.end()) != words.end();
}

}  // namespace ruvo::observe
