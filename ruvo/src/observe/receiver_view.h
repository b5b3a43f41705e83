#pragma once
// The entities as the engine sees them: every kept channel as a sequence of
// word ids over one shared vocabulary, with the set of its ids so that a
// cue is rejected by lookups before any scan, and how far a reader has
// read each entity.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corpus/entity.h"

namespace ruvo::observe {

using WordId = std::uint32_t;
// Stands for a word outside the vocabulary; never assigned, found only in
// cues.
inline constexpr WordId kUnknownWord = 0xFFFFFFFF;

// A sequence of word ids: one word is a word cue, more a phrase.
using Cue = std::vector<WordId>;
// The cues of one value of a facet.
using Group = std::vector<Cue>;

// Distinct word ids, kept sorted.
struct WordSet {
  std::vector<WordId> ids;
  bool contains(WordId id) const;
};

// Word texts by id, ids dense from 0 in the order words were first met.
class Vocabulary {
 public:
  // The word's id; a new word is added with the next id.
  WordId map_get_by_str(std::string_view word);
  // The word's id, or kUnknownWord when it is not in the vocabulary.
  WordId find(std::string_view word) const;
  const std::string& word(WordId id) const { return words_[id]; }
  std::size_t size() const { return words_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::vector<std::string> words_;
  std::unordered_map<std::string, WordId, Hash, std::equal_to<>> ids_;
};

// One entry per kept entity in every per-entity list, in corpus order.
struct ReceiverView {
  std::vector<std::string> keys;
  std::vector<std::string> snippets;
  // Per entity and kept channel (in channel order): its kind, its word ids
  // in text order (never empty) and the set of them.
  std::vector<std::vector<corpus::Channel>> schedule;
  std::vector<std::vector<std::vector<WordId>>> words;
  std::vector<std::vector<WordSet>> word_sets;
  // The ids of the words of each entity's key.
  std::vector<WordSet> key_word_sets;
  // How many channels of each entity, from the first, a reader has read;
  // 1 when built, never above the entity's channel count.
  std::vector<std::uint64_t> next;
  Vocabulary vocabulary;
  // Per word id, the number of kept entities with the word in any kept
  // channel (0 for words met only in keys).
  std::vector<std::uint64_t> entity_counts;
  // Entities left out because no channel yielded a word.
  std::uint64_t unreadable = 0;
  // Channels read by probes so far.
  std::uint64_t probes = 0;

  std::size_t size() const { return keys.size(); }
};

// Turns the corpus entities into the receiver view, a body cut to its first
// `max_body_words` words; entities without any word are dropped and counted.
ReceiverView read_channel_words(std::vector<corpus::CorpusEntity> entities, std::uint64_t max_body_words);

// The ids of the channels of entity `e` that have been read.
WordSet read_word_set(const ReceiverView& view, std::size_t e);

// Bit g set when group g (counted modulo 64) has a cue in one of the read
// channels of entity `e`, looking only at channels of the given kinds when
// `channels` are given.
std::uint64_t first_witnessing_cue(const ReceiverView& view, std::size_t e, std::span<const Group> groups,
                                   std::optional<std::span<const corpus::Channel>> channels = std::nullopt);

// Whether channel `c` of entity `e` holds the cue: every word of it, and
// for a phrase its words next to each other in order.
bool channel_contains_cue(const ReceiverView& view, std::size_t e, std::size_t c, std::span<const WordId> cue);

}  // namespace ruvo::observe
