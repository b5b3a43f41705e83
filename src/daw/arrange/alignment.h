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

#include "daw/arrange/mid_audio.h"
#include "daw/arrange/repeats.h"

namespace sorvani::arrange {

// What is left of the record where the arranged stems cancel it, at
// most (-60 dB): a record spliced from the stems' samples leaves next to
// nothing, one mastered or rendered again a good part of itself (the tail
// of a bounce rendered again may come within -45 dB).
inline constexpr double kCancelled = 1e-6;

// The frames of the record a probe of whether it cancels reads.
inline constexpr std::size_t kProbeFrames = 2048;

// Whether the sum of `stems`, read `lag` frames (or up to a few frames
// more or less) earlier, cancels the record in the kProbeFrames around
// record frame `centre`.
bool cancels_near(const StemTables& tables, std::span<const std::size_t> stems, std::int64_t lag,
                  std::uint64_t centre, MidReader& audio);

// A run off the grid at the lag, within a few frames of its own, at which
// every stem heard in its source cancels the record in one of its first
// bars; its own where none does (a record not spliced from the stems, or
// one that leaves a stem out there).
RepeatRun exact_lag(const RepeatRun& run, const StemTables& tables);

// The run, its source moved one bar either way when that explains its
// record bars better (the repeat fit); itself on a tie.
RepeatRun best_neighbour_source(const RepeatRun& run, const StemTables& tables);

// The edges of every run (in record order, `placed` its placed stems). A
// run inside the stems meets the stems' own sound, one past them silence,
// one right after another that other run. An edge stays on its bar line
// unless the record clearly switches elsewhere within a bar of it; a run
// that reaches the song's last bar plays on to the record's end. Each run's
// shift is the one its bars' lines make, or the frame the record was
// edited at a few frames off it, read from the files themselves.
std::vector<RunEdges> repeat_edges(std::span<const RepeatRun> runs,
                                   std::span<const std::vector<std::size_t>> placed,
                                   const StemTables& tables);
// The same with each run's shift given.
std::vector<RunEdges> repeat_edges(std::span<const RepeatRun> runs,
                                   std::span<const std::vector<std::size_t>> placed,
                                   std::span<const std::int64_t> shifts, const StemTables& tables);

// A part of a run and the shift its clips take.
struct ShiftedRun {
  RepeatRun run;
  std::int64_t shift = 0;
};

// The run cut where the frame the record was edited at moves: pieces an
// editor snapped to its own grid one after another can lie a frame apart,
// and a frame off does not cancel. Each bar's shift is read from the files
// (the placed stems' sum against the record); a bar that tells none takes
// the one before it. One part when the record keeps one shift.
std::vector<ShiftedRun> split_by_shift(const RepeatRun& run, std::span<const std::size_t> placed,
                                       const StemTables& tables);

// The stems, beyond `placed`, that the record holds between a run's edges:
// each stem that can be heard in the run's source bars and whose sound,
// moved by the run's shift, takes at least three quarters of its own
// energy off what the placed stems leave of the record there (a tail from
// the bars before, a stem the verdicts could not tell). Ascending.
std::vector<std::size_t> stems_the_record_holds(const RepeatRun& run, const RunEdges& edges,
                                                std::span<const std::size_t> placed, const StemTables& tables);

}  // namespace sorvani::arrange
