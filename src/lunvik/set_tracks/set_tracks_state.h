#pragma once
// What the set tracks keep between requests: the chunks already rendered.
// Made once by the module list.

#include "lunvik/set_tracks/chunk.h"

namespace sorvani::set_tracks {

struct SetTracksState {
  ChunkCache chunks;
};

}  // namespace sorvani::set_tracks
