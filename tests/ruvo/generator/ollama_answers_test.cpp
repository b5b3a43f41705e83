// What the Ollama generator asks its model and what it makes of the
// answers, from case files: the items of a view, the shown members and an
// answer in, the prompt and the proposal (or revision) out.
//
// Proposal cases (cases/ollama_proposals):
//   items     one entity a line: "<key> -- <text of its head>"
//   shown     the shown entity indices (default: all of them)
//   address   what the cell's members share (default: nothing)
//   answer    the model's answer text
// outputs: prompt (when the case has it) and proposal.
//
// Revision cases (cases/ollama_revisions):
//   property, values (one group name a line), shown, witnessed (one code
//   per entity), answer
// outputs: prompt and assignment.

#include <gtest/gtest.h>

#include <sstream>

#include "generator/ollama.h"
#include "support/text_cases.h"

namespace ruvo::generator {
namespace {

using sorvani::testing::Outputs;
using sorvani::testing::TextCase;

std::vector<std::uint64_t> numbers_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::uint64_t> numbers;
  for (std::uint64_t n; in >> n;) numbers.push_back(n);
  return numbers;
}

std::string without_last_line_feed(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

ReceiverView view_of_items(const std::vector<std::string>& lines) {
  std::vector<corpus::CorpusEntity> entities;
  for (const std::string& line : lines) {
    const std::size_t split = line.find(" -- ");
    const std::string key = line.substr(0, split);
    const std::string head = split == std::string::npos ? "" : line.substr(split + 4);
    entities.push_back(corpus::new_corpus_entity(key, {head, "", ""}));
  }
  return observe::read_channel_words(std::move(entities), 20000);
}

std::string assignment_text(const Assignment& assignment) {
  std::string out = "assignment:";
  for (const auto& [member, group] : assignment) out += " " + std::to_string(member) + "=" + std::to_string(group);
  return out + "\n";
}

std::string proposal_text(const ReceiverView& view, const std::optional<FacetProposal>& proposal) {
  if (!proposal) return "no proposal\n";
  std::string out = "property: \"" + proposal->property + "\"\n";
  for (std::size_t g = 0; g < proposal->values.size(); ++g) {
    out += "group \"" + proposal->values[g] + "\":";
    for (std::size_t c = 0; c < proposal->cues[g].size(); ++c) {
      out += " \"" + proposal->cues[g][c] + "\" [";
      for (std::size_t w = 0; w < proposal->cue_words[g][c].size(); ++w) {
        const observe::WordId id = proposal->cue_words[g][c][w];
        if (w > 0) out += ' ';
        out += id == observe::kUnknownWord ? std::string("?") : view.vocabulary.word(id);
      }
      out += "]";
    }
    out += "\n";
  }
  return out + assignment_text(proposal->assignment);
}

Outputs proposal_case(const TextCase& c) {
  const ReceiverView view = view_of_items(c.lines("items"));
  std::vector<std::uint64_t> shown;
  if (c.find("shown")) {
    shown = numbers_of(c.text("shown"));
  } else {
    for (std::uint64_t e = 0; e < view.size(); ++e) shown.push_back(e);
  }
  const std::string address = c.find("address") ? without_last_line_feed(c.text("address")) : "";
  Outputs outputs;
  if (c.find("prompt")) outputs.emplace_back("prompt", proposal_prompt(view, shown, address));
  const auto proposal = read_grouping_answer(view, c.text("answer"), shown, shown, 7);
  if (proposal) {
    EXPECT_EQ(proposal->call, 7u);
    EXPECT_EQ(proposal->shown, shown);
  }
  outputs.emplace_back("proposal", proposal_text(view, proposal));
  return outputs;
}

Outputs revision_case(const TextCase& c) {
  FacetProposal proposal;
  proposal.property = without_last_line_feed(c.text("property"));
  proposal.values = c.lines("values");
  proposal.shown = numbers_of(c.text("shown"));
  const std::vector<std::uint64_t> witnessed = numbers_of(c.text("witnessed"));
  const std::optional<std::string> answer =
      c.find("answer") ? std::optional<std::string>(c.text("answer")) : std::nullopt;
  Outputs outputs{{"prompt", revision_prompt(proposal, witnessed)}};
  if (answer) outputs.emplace_back("assignment", assignment_text(read_revision_answer(*answer, proposal)));
  return outputs;
}

SORVANI_TEXT_CASES(RuvoOllamaProposals, "tests/ruvo/generator/cases/ollama_proposals", proposal_case);
SORVANI_TEXT_CASES(RuvoOllamaRevisions, "tests/ruvo/generator/cases/ollama_revisions", revision_case);

}  // namespace
}  // namespace ruvo::generator
