#pragma once
// Small corpora for the engine's tests: entities given as key and the
// texts of their three channels, a state over them with a scripted
// generator, and proposals whose cues are single words of the view.

#include <string>
#include <tuple>
#include <vector>

#include "engine/state.h"
#include "scripted_generator.h"

namespace ruvo::engine::testing {

using Members = std::vector<std::uint64_t>;

struct Texts {
  std::string key;
  std::string head;
  std::string symbols;
  std::string body;
};

inline observe::ReceiverView view_of(const std::vector<Texts>& entities) {
  std::vector<corpus::CorpusEntity> list;
  for (const Texts& t : entities) list.push_back(corpus::new_corpus_entity(t.key, {t.head, t.symbols, t.body}));
  return observe::read_channel_words(std::move(list), 20000);
}

// A state whose generator is scripted; `script` stays usable through the
// returned pointer for as long as the state lives.
struct Scripted {
  EngineState state;
  ScriptedGenerator* script = nullptr;
  std::string console;
};

inline std::unique_ptr<Scripted> scripted_state(observe::ReceiverView view, EngineParams params = {}) {
  auto made = std::make_unique<Scripted>();
  auto generator = std::make_unique<ScriptedGenerator>();
  made->script = generator.get();
  made->state = new_engine_state(std::move(view), std::move(generator), params);
  made->state.console = [raw = made.get()](std::string_view text) { raw->console += text; };
  return made;
}

// One group per value, its one cue the value's own word (a word the view
// lacks has no id).
inline generator::FacetProposal proposal_of(const observe::ReceiverView& view, std::string property,
                                            std::vector<std::string> values, Members shown,
                                            generator::Assignment assignment) {
  generator::FacetProposal p;
  p.property = std::move(property);
  for (const std::string& value : values) {
    p.cues.push_back({value});
    p.cue_words.push_back({{view.vocabulary.find(value)}});
  }
  p.values = std::move(values);
  p.shown = std::move(shown);
  p.assignment = std::move(assignment);
  return p;
}

inline std::vector<std::string> act_lines(const EngineState& state) {
  std::vector<std::string> lines;
  for (const EngineAct& act : state.acts) lines.push_back(act_line(act));
  return lines;
}

}  // namespace ruvo::engine::testing
