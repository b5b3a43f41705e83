#pragma once
// Lining a repeat up with the record. The bar grid starts at song frame 0,
// not at the music's first beat, so where an edited record switches from
// one passage to another can lie anywhere inside a bar, and the grid bar a
// path chose to start a run from can be one off the bar the record plays.
// Both are settled here by fit, on the decimated signals: the source among
// the neighbouring stem bars, and each edge of a repeat at the block where
// the record leaves what plays before it for the repeat (and the repeat for
// what follows).

#include <cstdint>
#include <span>
#include <vector>

#include "daw/arrange/repeats.h"

namespace sorvani::arrange {

// The run, its source moved one bar either way when that explains its
// record bars better (the repeat fit); itself on a tie.
RepeatRun best_neighbour_source(const RepeatRun& run, const StemTables& tables);

// The edges of every run (in record order, `placed` its placed stems). A
// run inside the stems meets the stems' own sound, one past them silence,
// one right after another that other run. An edge stays on its bar line
// unless the record clearly switches elsewhere within half a bar of it; a
// run that reaches the song's last bar plays on to the record's end.
std::vector<RunEdges> repeat_edges(std::span<const RepeatRun> runs,
                                   std::span<const std::vector<std::size_t>> placed,
                                   const StemTables& tables);

}  // namespace sorvani::arrange
