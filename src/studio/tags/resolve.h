#pragma once
// Which parts of the project a phrase in the producer's words means. Four
// probes look at it from independent sides: what the producer points at,
// the words of the phrase (narrowed to a section when it names one), a bar
// or clock time it names, and the ids a model guessed. Entities that agree
// with every probe that found anything are "convergent"; when none agrees
// the outcome is "contested" with what each probe found; when no probe
// found anything it is "empty".

#include <string>
#include <string_view>
#include <vector>

#include "records/session_fwd.h"
#include "records/tag_graph.h"
#include "studio/tags/resolution.h"

namespace sorvani::tags {

// Reads its inputs only: no file, no state, no failure. Indexes are made
// once per call, so a graph of thousands of entities resolves in
// milliseconds.
Determination resolve_phrase(const Graph& graph, const Session& session, std::string_view phrase,
                             const Pointer& pointer, const std::vector<std::string>& guess);

// Clip 0, track 1, section 2, anything else 3: lower is finer.
int entity_kind_rank(std::string_view kind);
// Kind a is finer than kind b.
bool entity_kind_less(std::string_view a, std::string_view b);

// A meets B: the same id, or overlapping bars on the same track (or where
// one has no track) and, when B is a bus and both name a bus, the same bus.
bool entity_meets(const Entity& a, const Entity& b);

}  // namespace sorvani::tags
