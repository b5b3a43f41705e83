#pragma once
// The offline generator: for a cell it picks from the words the receiver
// has read of the shown members a seed word that splits them as evenly as
// possible, and at most two more words that reach the members the seed
// misses. The facet's groups are those words; a member belongs to the
// group of the first of them its read text holds. Deterministic for a
// corpus, its options and the seed.

#include <memory>
#include <unordered_set>

#include "generator/generator.h"

namespace ruvo::generator {

class LexicalGenerator final : public Generator {
 public:
  explicit LexicalGenerator(std::uint64_t limit) : limit_(limit) {}

  std::string label() const override { return "lexical"; }
  std::optional<FacetProposal> propose(const ReceiverView& view, std::span<const std::uint64_t> block,
                                       std::string_view address, std::uint64_t& rng,
                                       const observe::WordSet& used_cue_words) override;
  // Each shown member with a witnessed group goes to its lowest one; makes
  // no call.
  Assignment revise(const ReceiverView& view, const FacetProposal& proposal,
                    std::span<const std::uint64_t> witnessed) override;
  std::uint64_t calls() const override { return calls_; }
  double seconds() const override { return 0.0; }
  const std::vector<GeneratorCall>& records() const override { return records_; }

 private:
  std::vector<GeneratorCall> records_;
  // Every word that has been a seed: a word seeds once per run.
  std::unordered_set<WordId> tried_;
  std::uint64_t limit_;
  std::uint64_t calls_ = 0;
};

std::unique_ptr<LexicalGenerator> new_lexical_generator(std::uint64_t limit);

}  // namespace ruvo::generator
