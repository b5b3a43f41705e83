/*
 * Splits a cell by single words, without asking a model. A proposal samples the members to show,
 * collects the words read of each, filters them into candidates, picks a seed and up to two
 * extensions, and turns those words into groups. Members are handled by their position in the
 * shown list until the assignment is written, which uses entity indices. The tried seeds, the call
 * count and the records carry over between calls, so a result depends on the calls made before it.
 */
#include "generator/lexical.h"

#include <algorithm>
#include <bit>
#include <unordered_map>

#include "text/words.h"

namespace ruvo::generator {
namespace {

// A word worth proposing: long enough, not a stop word, not a number.
bool is_keyword_text(std::string_view word) {
  if (word.size() < 3) return false;
  if (std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return !text::is_stop_word(word);
}

// A candidate word and the shown members (by position) whose read text
// holds it.
struct Candidate {
  WordId word;
  std::vector<std::size_t> holders;
};

// Inverts the word sets into word to holders, then keeps the words that could tell the shown
// members apart.
std::vector<Candidate> candidate_words(const ReceiverView& view, const std::vector<observe::WordSet>& read,
                                       const observe::WordSet& key_words, const observe::WordSet& used) {
  std::unordered_map<WordId, std::vector<std::size_t>> holders;
  for (std::size_t i = 0; i < read.size(); ++i) {
    for (WordId w : read[i].ids) holders[w].push_back(i);
  }
  std::vector<Candidate> candidates;
  for (auto& [word, members] : holders) {
    // A word held by all shown members separates none of them. With this filter a candidate has at
    // least one holder and at least one member without it.
    if (members.size() >= read.size()) continue;
    if (!is_keyword_text(view.vocabulary.word(word))) continue;
    // The counts are indexed by word id; the bound is tested first, so an id past the end is
    // skipped and not read.
    if (word >= view.entity_counts.size() || view.entity_counts[word] < 2) continue;
    if (used.contains(word) || key_words.contains(word)) continue;
    candidates.push_back({word, std::move(members)});
  }
  // The map's iteration order is unspecified. Ordering by word id makes the choices below
  // repeatable, and their strict comparisons then leave a tie with the smaller id.
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.word < b.word; });
  return candidates;
}

observe::WordSet union_of_keys(const ReceiverView& view, const std::vector<std::uint64_t>& shown) {
  observe::WordSet keys;
  for (std::uint64_t e : shown) {
    const auto& ids = view.key_word_sets[e].ids;
    keys.ids.insert(keys.ids.end(), ids.begin(), ids.end());
  }
  std::sort(keys.ids.begin(), keys.ids.end());
  keys.ids.erase(std::unique(keys.ids.begin(), keys.ids.end()), keys.ids.end());
  return keys;
}

// The untried candidate that splits the shown members most evenly; the
// smaller word on a tie.
const Candidate* choose_seed(const std::vector<Candidate>& candidates, std::size_t shown,
                             const std::unordered_set<WordId>& tried) {
  const Candidate* best = nullptr;
  std::uint64_t best_balance = 0;
  for (const Candidate& c : candidates) {
    if (tried.contains(c.word)) continue;
    // The product peaks at an even split: of 10 shown members, 5 holders give 25 and 2 holders
    // give 16. The subtraction cannot wrap, since a candidate has fewer holders than there are
    // shown members.
    const std::uint64_t balance = c.holders.size() * (shown - c.holders.size());
    if (!best || balance > best_balance) {
      best = &c;
      best_balance = balance;
    }
  }
  return best;
}

// The word that reaches the most uncovered members for the fewest covered
// ones; nothing when no word reaches an uncovered member.
const Candidate* choose_extension(const std::vector<Candidate>& candidates, const std::vector<bool>& covered,
                                  const std::vector<const Candidate*>& keywords) {
  const Candidate* best = nullptr;
  std::int64_t best_score = 0;
  for (const Candidate& c : candidates) {
    // Compares addresses, which works because the keywords point into this same vector.
    if (std::find(keywords.begin(), keywords.end(), &c) != keywords.end()) continue;
    std::int64_t newly = 0;
    std::int64_t overlap = 0;
    for (std::size_t i : c.holders) (covered[i] ? overlap : newly) += 1;
    if (newly == 0) continue;
    // The score can be negative, so the first eligible word is taken through the null test: 1 new
    // and 4 covered members score -3, and that word still wins when no other reaches an uncovered
    // member.
    const std::int64_t score = newly - overlap;
    if (!best || score > best_score) {
      best = &c;
      best_score = score;
    }
  }
  return best;
}

std::string joined_words(const ReceiverView& view, const std::vector<const Candidate*>& keywords) {
  std::string text;
  for (const Candidate* k : keywords) {
    if (!text.empty()) text += " | ";
    text += view.vocabulary.word(k->word);
  }
  return text;
}

}  // namespace

std::optional<FacetProposal> LexicalGenerator::propose(const ReceiverView& view,
                                                       std::span<const std::uint64_t> block, std::string_view,
                                                       std::uint64_t& rng,
                                                       const observe::WordSet& used_cue_words) {
  ++calls_;
  std::vector<std::uint64_t> shown = sample_shown_members(block, limit_, rng);
  std::vector<observe::WordSet> read;
  read.reserve(shown.size());
  for (std::uint64_t e : shown) read.push_back(observe::read_word_set(view, e));
  const std::vector<Candidate> candidates =
      candidate_words(view, read, union_of_keys(view, shown), used_cue_words);

  std::vector<const Candidate*> keywords;
  if (const Candidate* seed = choose_seed(candidates, shown.size(), tried_)) {
    // Marked before it is known whether a proposal results, so another call on the same cell moves
    // on to a different seed.
    tried_.insert(seed->word);
    keywords.push_back(seed);
    std::vector<bool> covered(shown.size(), false);
    for (std::size_t i : seed->holders) covered[i] = true;
    for (int extension = 0; extension < 2; ++extension) {
      if (std::all_of(covered.begin(), covered.end(), [](bool c) { return c; })) break;
      const Candidate* next = choose_extension(candidates, covered, keywords);
      if (!next) break;
      keywords.push_back(next);
      for (std::size_t i : next->holders) covered[i] = true;
    }
  }

  // Recorded before the check below, so a call without a proposal leaves a record too; its
  // response is empty when no seed was found.
  records_.push_back({calls_, 0.0, "lexical split of " + std::to_string(shown.size()) + " members",
                      joined_words(view, keywords)});
  if (keywords.size() < 2) return std::nullopt;

  FacetProposal proposal;
  proposal.property = "vocabulary";
  for (const Candidate* k : keywords) {
    const std::string& word = view.vocabulary.word(k->word);
    proposal.values.push_back(word);
    proposal.cues.push_back({word});
    proposal.cue_words.push_back({{k->word}});
  }
  proposal.block.assign(block.begin(), block.end());
  // Keyword order decides: a member holding both the seed and an extension goes to group 0. A
  // member holding none of the keywords stays shown but gets no claim.
  for (std::size_t i = 0; i < shown.size(); ++i) {
    for (std::size_t g = 0; g < keywords.size(); ++g) {
      if (read[i].contains(keywords[g]->word)) {
        proposal.assignment[shown[i]] = g;
        break;
      }
    }
  }
  proposal.shown = std::move(shown);
  proposal.call = calls_;
  return proposal;
}

Assignment LexicalGenerator::revise(const ReceiverView&, const FacetProposal& proposal,
                                    std::span<const std::uint64_t> witnessed) {
  Assignment revised;
  for (std::uint64_t e : proposal.shown) {
    // Bit g of a code stands for group g, so code 6 (binary 110) gives group 1. A zero code is
    // skipped because countr_zero would return 64, which is no group.
    if (witnessed[e] != 0) revised[e] = static_cast<std::uint64_t>(std::countr_zero(witnessed[e]));
  }
  return revised;
}

std::unique_ptr<LexicalGenerator> new_lexical_generator(std::uint64_t limit) {
  return std::make_unique<LexicalGenerator>(limit);
}

}  // namespace ruvo::generator
