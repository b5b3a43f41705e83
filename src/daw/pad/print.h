#pragma once
// Printing audio into a span of a track. A print never edits the track's
// file: it writes a new 32-bit float WAV into the pad folder holding the
// audio every clip still plays plus the print, points the track at it with
// new clips, and records what the track was before so the print can be
// undone. Printed files are never deleted, not even by an undo.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "records/pad_history.h"
#include "records/session.h"

namespace sorvani::pad {

using Path = std::filesystem::path;

// The text between double quotes, with quote and backslash escaped, tab,
// CR, LF and NUL as \t \r \n \0, and other control characters as \u{hex}.
std::string quoted_id(std::string_view text);

// The session's first track of that id; nullptr when none.
const Track* find_track(const Session& session, std::string_view id);

// Whole seconds since 1970 UTC; 0 when the clock reads earlier.
std::uint64_t unix_now();

// What a print asks for: interleaved samples of `channels` channels to land
// at frame `start` of the track `track_id`.
// Why these samples are not printed, or none: some are not numbers, or
// lie past +60 dBFS (render::kLoudestRenderSample), where every render of
// the track after the print would fail.
std::optional<std::string> print_samples_problem(std::span<const float> samples);

struct PrintRequest {
  std::string track_id;
  std::uint64_t start = 0;
  std::uint32_t channels = 0;
  std::vector<float> samples;
  std::string note;
};

// A print whose file is written but that no session plays yet: the track as
// it becomes, the history line to append once the session is saved, and the
// reply's summary.
struct PreparedPrint {
  Track before;  // the track as the print found it
  Track after;
  HistoryEntry entry;
  TrackPrint outcome;
};

// Checks the print, reads the track's file, builds the new audio and writes
// it as a new file "<id>.print-<nnn>.wav" in the pad folder. Nothing is
// written when a check fails; the session is only read. Texts, in the order
// of the checks: "no track \"id\""; "the print is empty"; "the span is
// empty"; "the pad works on at most 120 s at a time"; "the print holds
// samples that are not numbers"; "<path>: <reason>" (the track's file);
// "<path>: <R> Hz in a <S> Hz session"; then the failures of writing.
Result<PreparedPrint> prepare_print(const Path& project, const Session& session,
                                    const PrintRequest& request);

// Points the track at the printed file. Refused, leaving the session as it
// was, when the track is gone or no longer as the print found it (changed
// while the print was being made).
Status apply_print(Session& session, const PreparedPrint& print);

// (to - from) frames of what the track plays there, with the track's
// channels (at least one), overlapping clips summed and gaps silent.
// "<path>: <reason>" when its file does not open.
Result<std::vector<float>> read_track_span(const Track& track, std::uint64_t from,
                                           std::uint64_t to);

}  // namespace sorvani::pad
