#pragma once
// How well the clips the tracks were given explain the record, bar by bar:
// their sum against the record on the decimated mid signals the matching
// keeps. A bar they do not explain is named, whatever the matching thought
// of it, so no wrong arrangement passes for a right one.

#include <cstdint>
#include <span>
#include <vector>

#include "daw/arrange/fit.h"
#include "daw/arrange/stems.h"
#include "records/arrangement.h"
#include "records/clip.h"

namespace sorvani::arrange {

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

// The clips of stem i (clips[i]) play signals[i], a stem whose file starts
// at song frame extents[i].offset.
PlacedCheck check_placed_clips(std::span<const Signal> signals, std::span<const StemExtent> extents,
                               std::span<const std::vector<Clip>> clips, const RecordSignal& record,
                               double bar_frames);

}  // namespace sorvani::arrange
