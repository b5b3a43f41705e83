#pragma once
// The two actions of the individuation loop. A probe lets the receiver read
// one more channel of one entity. A generation step asks the generator for a
// facet that splits one cell, checks the claim against what the receiver
// can witness (probing, retracting, or asking for one revision where they
// disagree) and commits the witnessed column when it changes some pair, or
// records why not.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/state.h"

namespace ruvo::engine {

// Reads the next scheduled channel of `entity`, which must have one.
// `call` is the proposal a translation-demand probe works for.
void probe_entity(EngineState& state, std::uint64_t entity, const std::string& reason,
                  std::optional<std::uint64_t> call);

// One generation step on the cell `cell` (ascending, two or more members).
void generation_step(EngineState& state, std::vector<std::uint64_t> cell);

// What the committed facets say about every member of the cell:
// "property = a & b; other = c"; empty when nothing.
std::string cell_address(const EngineState& state, const std::vector<std::uint64_t>& cell);

}  // namespace ruvo::engine
