#pragma once
// A stretch of a session rendered on the caller's thread to interleaved
// stereo at the session's rate: the plan render, the command line's plan
// command, song ranges of the sound examples and the pad's bed all take
// their audio from here. The project render runs the same signal flow on
// worker threads and writes files as it goes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/session_fwd.h"

namespace sorvani::render {

struct RenderOutput {
  std::vector<float> samples;  // left, right, left, right ...: 2 x (to - from)
  std::vector<std::string> notes;
  // Set when a track, bus or the master made samples no file can mean, or
  // the inserts passed their ceilings: the render ended there, its samples
  // are cut short and must not be kept.
  std::optional<std::string> failure;
};

// Frames [from, to) of the master, after `pre_roll` frames rendered and
// thrown away so that effects have settled at `from`. Problems in the
// session are notes; it fails only on inserts past their ceilings
// (dsp::insert_load_problem) and on samples no file can mean
// (finite_check.h). With `threads` above 1 the voices and
// buses of each block are shared out to that many workers; the samples
// are the same bits whatever the number.
RenderOutput render_session(const Session& session, std::uint64_t from, std::uint64_t to,
                            std::uint64_t pre_roll, std::size_t threads = 1);

}  // namespace sorvani::render
