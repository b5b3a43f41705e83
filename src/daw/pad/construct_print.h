#pragma once
// Printing a keltra construct: its bars of the source track run through its
// stage chain, and the sound lands in the source track, in the track it
// names, or in a new track right after the source.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error/error.h"
#include "daw/pad/print.h"
#include "lang/keltra/program.h"
#include "records/pad_history.h"
#include "records/session.h"

namespace sorvani::pad {

// A construct print whose audio file is written but that no session plays
// yet: either a print into a track, or a new track placed after `source`.
struct PreparedConstructPrint {
  std::optional<PreparedPrint> into_track;
  std::optional<Track> new_track;
  std::string source;  // the track a new one follows
  HistoryEntry entry;
  TrackPrint outcome;
};

// Renders the construct and writes its audio file; the session is only
// read. The texts are those of the checks in order (no input, a midi
// source, no bars, an empty or too long span, an unknown source, the
// chain's, the source's audio, an operator that does not sound, an unknown
// target, then the print's own).
Result<PreparedConstructPrint> prepare_construct_print(const Path& project, const Session& session,
                                                       const keltra::KeltraConstruct& construct);

// Lands the prepared print in the session; refused, leaving it as it was,
// when the tracks it needs changed meanwhile.
Status apply_construct_print(Session& session, const PreparedConstructPrint& print);

// Interleaved stereo of what the track plays over [from, to): the first
// channel left, the second (or the first again) right.
Result<std::vector<float>> read_track_stereo(const Track& track, std::uint64_t from, std::uint64_t to);

// Fades both edges of an interleaved stereo print over min(5 ms, a quarter
// of it) from and to `dry` (silence where dry is missing or shorter).
void crossfade_print_edges(std::vector<float>& print, const std::vector<float>* dry,
                           std::uint32_t sample_rate);

}  // namespace sorvani::pad
