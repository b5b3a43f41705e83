#pragma once
// How well the clips the tracks were given explain the record, bar by bar:
// their sum against the record on the decimated mid signals the matching
// keeps. A bar they do not explain is named, whatever the matching thought
// of it, so no wrong arrangement passes for a right one.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "daw/arrange/fit.h"
#include "daw/arrange/stems.h"
#include "records/arrangement.h"
#include "records/clip.h"
#include "records/session_fwd.h"

namespace sorvani::arrange {

class LikenessFits;

struct PlacedCheck {
  // The cosine of the clips' sum and the record over every record bar
  // together.
  double fit = 0.0;
  // The record bars the clips explain less than half of, or where they
  // sound though the record is quiet.
  std::vector<BarSpan> unexplained;
};

// What the record holds: its decimated signal, its bars' statistics and the
// song frame it ends at.
struct RecordSignal {
  Signal decimated;
  std::span<const BarStats> bars;
  std::uint64_t end = 0;
};

// Where the record does not cancel against the stems (mastered, or
// rendered again), the record bars flagged in `bars` are judged by how
// they sound instead, on the band magnitudes `fits` holds.
struct LikenessBars {
  const LikenessFits* fits = nullptr;
  std::span<const std::uint8_t> bars;
};

// Whether the arranged clips cancel the record, bar by bar, on the audio,
// where the record was spliced from the stems' samples: tried at three
// short stretches a bar, at the middles of its thirds, and around every
// cut of a clip (those within the record). A bar cancels when no more
// than half of its thirds and none of its cuts leave more than next to
// nothing; one that does not sounds like its clips, maybe, yet plays
// something else, or is cut a few frames from where the record switches.
// Bars flagged in `skipped` (matched by likeness) and bars no stretch
// lies in are not tried. Stem i is tracks[i] with clips[i].
enum class Cancels : std::uint8_t { untried, yes, no };
std::vector<Cancels> cancelling_clips(std::span<const Track> tracks, std::span<const std::vector<Clip>> clips,
                                      const std::string& record_file, std::uint64_t record_offset,
                                      std::uint64_t record_end, double bar_frames, std::uint64_t record_bars,
                                      std::span<const std::uint8_t> skipped);

// The clips of stem i (clips[i]) play signals[i], a stem whose file starts
// at song frame extents[i].offset.
PlacedCheck check_placed_clips(std::span<const Signal> signals, std::span<const StemExtent> extents,
                               std::span<const std::vector<Clip>> clips, const RecordSignal& record,
                               double bar_frames, const LikenessBars& likeness = {});

}  // namespace sorvani::arrange
