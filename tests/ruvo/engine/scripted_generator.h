#pragma once
// A generator that hands out proposals and revisions set up by the test, in
// order, and keeps what the engine asked it: the engine's behaviour can then
// be driven case by case.

#include <deque>

#include "generator/generator.h"

namespace ruvo::engine::testing {

class ScriptedGenerator final : public generator::Generator {
 public:
  std::deque<std::optional<generator::FacetProposal>> proposals;
  std::deque<generator::Assignment> revisions;
  std::vector<std::vector<std::uint64_t>> blocks;
  std::vector<std::string> addresses;
  std::vector<std::vector<std::uint64_t>> witnessed;

  std::string label() const override { return "scripted"; }
  std::optional<generator::FacetProposal> propose(const observe::ReceiverView&, std::span<const std::uint64_t> block,
                                                  std::string_view address, std::uint64_t&,
                                                  const observe::WordSet&) override {
    ++calls_;
    blocks.emplace_back(block.begin(), block.end());
    addresses.emplace_back(address);
    records_.push_back({calls_, 0.0, "propose", ""});
    if (proposals.empty()) return std::nullopt;
    std::optional<generator::FacetProposal> next = std::move(proposals.front());
    proposals.pop_front();
    if (next) {
      next->block.assign(block.begin(), block.end());
      next->call = calls_;
    }
    return next;
  }
  // Counts as a call, as a generator that asks a model does.
  generator::Assignment revise(const observe::ReceiverView&, const generator::FacetProposal&,
                               std::span<const std::uint64_t> codes) override {
    ++calls_;
    witnessed.emplace_back(codes.begin(), codes.end());
    records_.push_back({calls_, 0.0, "revise", ""});
    if (revisions.empty()) return {};
    generator::Assignment next = std::move(revisions.front());
    revisions.pop_front();
    return next;
  }
  std::uint64_t calls() const override { return calls_; }
  double seconds() const override { return 0.0; }
  const std::vector<generator::GeneratorCall>& records() const override { return records_; }

 private:
  std::uint64_t calls_ = 0;
  std::vector<generator::GeneratorCall> records_;
};

}  // namespace ruvo::engine::testing
