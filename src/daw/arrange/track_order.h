#pragma once
// The arranged track order (drums first, then bass, synth, pad, voice, fx,
// send, other, then every other bus; within a bus the track that enters
// first, then by name), and finding a track's stem statistics again after
// the tracks have moved.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "daw/arrange/measure.h"
#include "daw/arrange/stems.h"
#include "records/arrangement.h"
#include "records/session_fwd.h"

namespace sorvani::arrange {

// The bus's place in the order (exact, case-sensitive); 99 for a bus not
// in the list.
int bus_rank(std::string_view bus);

// True when `a` goes before `b`: smaller bus rank, then earlier entry (the
// first clip's start, or the offset without clips), then the name lower-
// cased by the full Unicode rules, compared byte by byte.
bool compare_arranged_tracks(const Track& a, const Track& b);

// Stable: tracks equal on all three keys keep their order.
void sort_arranged_tracks(std::vector<Track>& tracks);

// The track's id with the statistics of the first stem read from the same
// file (byte for byte) at the same offset; none when no stem was.
std::optional<StemStats> stem_bar_stats_for_track(const Track& track,
                                                  std::span<const ReadingJob> jobs,
                                                  std::span<const BarMeasurement> stems);

}  // namespace sorvani::arrange
