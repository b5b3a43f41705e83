#pragma once
// A pad take written down as a keltra program: a construct over the take's
// bars of its track, one stage per pad program the take engaged, and the
// pass's parameter changes as `set ... at bar ...` lines. The producer can
// read, edit and print the file again like any program.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/error/error.h"
#include "keltra-dsp/src/take.h"

namespace sorvani::construct {

using Path = std::filesystem::path;

inline constexpr std::string_view kTakeNeverTouches =
    "the take never touches the pad: nothing to print";

struct TakeFile {
  Path path;
  std::uint64_t number = 0;
};

// <project>/keltra/takes/<track id>-<n>.klx for the first n from 1 whose
// path holds nothing; looks only, creates nothing.
TakeFile take_program_path(const Path& project, std::string_view track_id);

struct TakeSpan {
  std::uint32_t from_bar = 1;  // counted from 1
  std::uint32_t to_bar = 1;    // included
};

// The track a take plays: its id, which the construct reads from, and its
// name, which the program's first line gives.
struct TakeTrack {
  std::string_view id;
  std::string_view name;
};

// The program text of a take, or kTakeNeverTouches when no move engages a
// pad program. Moves are in any order; their `p` counts session frames
// from the first frame of the first bar.
Result<std::string> take_program_text(double tempo, std::uint32_t sample_rate, const TakeTrack& track,
                                      TakeSpan bars, std::span<const kdsp::TakeMove> moves,
                                      std::uint64_t take_number);

// round(x), halves away from zero, as a frame: 0 below zero or for NaN,
// the largest frame past the range.
std::uint64_t rounded_frame(double x);

// How a change at song frame `frame` is written as a bar position: the
// fewest decimals (3 to 15) that read back to the same frame, trailing
// zeros dropped.
std::string bar_text(std::uint64_t frame, double frames_per_bar);

}  // namespace sorvani::construct
