/*
 * Runs a deck's effects over its stereo samples in place, chunk by chunk. The effects wait as
 * indices in `pending`; each chunk starts the due ones, which move to `active` with their own
 * chain and event list, and the active ones then run in series. Event positions only move forward,
 * so chunks must come in rising time order.
 */
#include "lunvik/mixer/deck_effects.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <string_view>

namespace sorvani::mixer {
namespace {

// Frame counts from doubles: negative and NaN give 0, too large the most.
std::uint64_t deck_effect_frames(double x) {
  // Written as a negated test so that NaN, which fails every comparison, lands here too.
  if (!(x > 0.0)) return 0;
  // The bound is 2^64: casting a double that large to uint64_t is undefined.
  if (x >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(x);
}

// The returned index means something only when `found` is true, as 0 is also a valid index.
std::size_t on_parameter(const kdsp::OperatorSpec& spec, bool& found) {
  for (std::size_t p = 0; p < spec.params.size(); ++p) {
    if (spec.params[p].name == std::string_view("on")) {
      found = true;
      return p;
    }
  }
  found = false;
  return 0;
}

// Called once per chunk, so an event takes hold at a chunk's first processed frame: with chunks of
// 128, one at frame 100 is applied at 128.
void apply_due_events(ActiveEffect& effect, std::uint64_t elapsed) {
  while (effect.next < effect.events.size() && effect.events[effect.next].frame <= elapsed) {
    const kdsp::ParamEvent& event = effect.events[effect.next++];
    if (event.op >= effect.chain.op_count) continue;
    kdsp::ChainOp& op = effect.chain.ops[event.op];
    if (event.param >= op.spec->params.size()) continue;
    op.targets[event.param] = event.value;
  }
}

}  // namespace

DeckEffects make_deck_effects(const mix::PlanDeck& deck) {
  DeckEffects effects;
  effects.pending.resize(deck.effects.size());
  for (std::size_t i = 0; i < effects.pending.size(); ++i) effects.pending[i] = i;
  // strong_order also places NaN, which `<` could not order consistently for the sort.
  std::stable_sort(effects.pending.begin(), effects.pending.end(),
                   [&](std::size_t a, std::size_t b) {
                     return std::strong_order(deck.effects[a].from, deck.effects[b].from) < 0;
                   });
  return effects;
}

bool start_due_effect(const EffectChunk& chunk, std::size_t index,
                      std::vector<ActiveEffect>& active) {
  const mix::DeckEffect& span = chunk.deck->effects[index];
  const double tail = 4.0 * chunk.sample_rate;
  if (span.from >= chunk.t0 + static_cast<double>(chunk.frames)) return true;
  if (span.to + tail <= chunk.t0) return false;  // its ring-out is already over
  ActiveEffect effect;
  const kdsp::ChainTiming timing{chunk.sample_rate, chunk.tempo, span.from};
  if (!kdsp::build_operator_chain(timing, span.stages, effect.chain).ok()) return false;
  effect.events = span.events;
  // Relative to `from`, like the plan's events: a span from 1000 to 49000 switches off at 48000.
  const std::uint64_t off_at = deck_effect_frames(std::max(span.to - span.from, 0.0));
  for (std::size_t i = 0; i < span.stages.size(); ++i) {
    if (!span.stages[i].spec) continue;
    bool found = false;
    const std::size_t p = on_parameter(*span.stages[i].spec, found);
    if (found) effect.events.push_back({off_at, i, p, 0.0});
  }
  // Stable, so at an equal frame the switch-off appended above comes last and wins.
  std::stable_sort(effect.events.begin(), effect.events.end(),
                   [](const kdsp::ParamEvent& a, const kdsp::ParamEvent& b) {
                     return a.frame < b.frame;
                   });
  effect.from = span.from;
  effect.until = span.to + tail;
  active.push_back(std::move(effect));
  return false;
}

void run_deck_effects(DeckEffects& effects, const EffectChunk& chunk, float* left, float* right) {
  if (!effects.pending.empty()) {
    // The predicate starts effects as it tests them; erase_if calls it once per index, so none
    // starts twice.
    std::erase_if(effects.pending, [&](std::size_t index) {
      return !start_due_effect(chunk, index, effects.active);
    });
  }
  if (effects.active.empty()) return;
  const std::uint64_t m = chunk.frames;
  effects.scratch_left.resize(m);
  effects.scratch_right.resize(m);
  for (ActiveEffect& effect : effects.active) {
    // Rounds up to the first whole frame inside the span: a start 100.5 frames into the chunk
    // begins at 101.
    const std::uint64_t begins = deck_effect_frames(std::ceil(std::max(effect.from - chunk.t0, 0.0)));
    const std::uint64_t last =
        std::min(m, deck_effect_frames(std::ceil(std::max(effect.until - chunk.t0, 0.0))));
    // Also keeps `last - first` from wrapping below zero.
    if (begins >= last) continue;
    const std::uint64_t first = std::min(m, begins);
    apply_due_events(effect, deck_effect_frames(
                                 std::max(chunk.t0 + static_cast<double>(first) - effect.from, 0.0)));
    const std::size_t n = last - first;
    // The chain writes over the deck's buffers, so it reads its input from copies.
    std::copy_n(left + first, n, effects.scratch_left.data());
    std::copy_n(right + first, n, effects.scratch_right.data());
    kdsp::process_operator_chain(effect.chain, {effects.scratch_left.data(), n},
                                 {effects.scratch_right.data(), n}, {left + first, n},
                                 {right + first, n});
  }
  const double chunk_end = chunk.t0 + static_cast<double>(m);
  std::erase_if(effects.active, [&](const ActiveEffect& e) { return e.until <= chunk_end; });
}

}  // namespace sorvani::mixer
