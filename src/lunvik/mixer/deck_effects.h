#pragma once
// A deck's effects inside the live mixer: the keltra programs and pads of
// the plan, each switched on for its stretch (`from` to `to`), switched off
// (`on` = 0) at `to` and kept running 4 more seconds so tails ring out.
// They run on the deck's voice, chunk by chunk, before its strip.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "keltra-dsp/src/chain.h"
#include "lang/mix/plan.h"

namespace sorvani::mixer {

struct ActiveEffect {
  kdsp::OperatorChain chain;
  std::vector<kdsp::ParamEvent> events;  // frames after `from`, sorted stably
  std::size_t next = 0;                  // first event not applied yet
  double from = 0;
  double until = 0;  // `to` + 4 s: the chain is dropped after it
};

struct DeckEffects {
  std::vector<std::size_t> pending;  // indices into the deck's effects, by `from`
  std::vector<ActiveEffect> active;  // in the order they started
  std::vector<float> scratch_left, scratch_right;
};

// Pending holds every effect, sorted stably by `from` (total order).
DeckEffects make_deck_effects(const mix::PlanDeck& deck);

struct EffectChunk {
  const mix::PlanDeck* deck = nullptr;
  double t0 = 0;  // set frame of the chunk's first sample
  std::size_t frames = 0;
  double sample_rate = 0;
  double tempo = 0;
};

// Whether effect `index` stays pending for this chunk; starts it (appends
// to `active`) when it is due, drops it when its chain cannot be built or
// its tail is already over.
bool start_due_effect(const EffectChunk& chunk, std::size_t index,
                      std::vector<ActiveEffect>& active);

// Starts what is due, runs the active effects in order over the chunk's
// samples in place, and retires those whose tail is over.
void run_deck_effects(DeckEffects& effects, const EffectChunk& chunk, float* left, float* right);

}  // namespace sorvani::mixer
