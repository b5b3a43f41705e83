#pragma once
// Who proposes distinctions. For a cell the engine wants to split, a
// generator proposes a facet: a property, two or more named groups with the
// cues that witness them, and a claim of which shown member belongs where.
// The engine checks the claim against what the receiver has read; a
// generator never reports an error to it: whatever goes wrong is no
// proposal, or a revision that changes nothing.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "observe/receiver_view.h"

namespace ruvo::generator {

using observe::ReceiverView;
using observe::WordId;
// Entity index to group index, ascending by entity.
using Assignment = std::map<std::uint64_t, std::uint64_t>;

struct FacetProposal {
  std::string property;
  std::vector<std::string> values;               // group g is values[g]
  std::vector<std::vector<std::string>> cues;    // per group, its cue texts
  std::vector<observe::Group> cue_words;         // per group, per cue, its word ids
  std::vector<std::uint64_t> block;              // the whole cell, as handed in
  std::vector<std::uint64_t> shown;              // the members shown, ascending
  Assignment assignment;                         // the claim, over shown members
  std::uint64_t call = 0;                        // the call that made it, from 1
};

// One call of a generator, kept in call order.
struct GeneratorCall {
  std::uint64_t call = 0;
  double seconds = 0.0;  // waited for a model; 0 when none was asked
  std::string prompt;
  std::string response;
};

class Generator {
 public:
  virtual ~Generator() = default;

  // "lexical", or "ollama:" and the model.
  virtual std::string label() const = 0;
  // One call: a facet for the cell `block` (ascending, two or more), or
  // nothing. `address` says what the committed facets give every member;
  // `rng` is the engine's random state, advanced by the sample of shown
  // members; `used_cue_words` holds every word of a committed cue.
  virtual std::optional<FacetProposal> propose(const ReceiverView& view, std::span<const std::uint64_t> block,
                                               std::string_view address, std::uint64_t& rng,
                                               const observe::WordSet& used_cue_words) = 0;
  // A new assignment of some shown members given what was witnessed (one
  // code per entity of the corpus); empty when there is no revision.
  virtual Assignment revise(const ReceiverView& view, const FacetProposal& proposal,
                            std::span<const std::uint64_t> witnessed) = 0;
  virtual std::uint64_t calls() const = 0;
  virtual double seconds() const = 0;
  virtual const std::vector<GeneratorCall>& records() const = 0;
};

// The members shown for one proposal: all of them when `limit` covers the
// block (the state untouched), none for limit 0, otherwise `limit` of them
// by a partial Fisher-Yates shuffle driven by SplitMix64; ascending.
std::vector<std::uint64_t> sample_shown_members(std::span<const std::uint64_t> block, std::uint64_t limit,
                                                std::uint64_t& rng);

// One line of generator.jsonl, without its line feed:
// {"call":1,"seconds":0.0,"prompt":"...","response":"..."}.
std::string serialize_generator_call(const GeneratorCall& record);

}  // namespace ruvo::generator
