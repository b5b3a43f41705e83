#pragma once
// The individuation loop: pass after pass it takes a snapshot, works out
// the cells the committed facets cannot split, and either probes the entity
// that carries the most uncertainty or asks the generator to split its
// cell, until nothing is left to do. Every loop ends: probes are bounded by
// the unread channels, generation steps by the budget.

#include "engine/state.h"

namespace ruvo::engine {

// Runs until it stops; afterwards `stop` holds the reason and the last act
// of the record is "stop".
void run_individuation(EngineState& state);

}  // namespace ruvo::engine
