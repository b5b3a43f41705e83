#pragma once
// The session's reference master measured once and kept in the project:
// its measurements in .cache/reference-measurements.json and its frame
// curves in .cache/reference-frames.json, the same form as a render's
// frames.json. The cache holds while the reference's file text and size
// are what they were when it was made.

#include <filesystem>
#include <optional>
#include <string>

#include "base/error/error.h"
#include "daw/project/session_change.h"
#include "records/clip.h"
#include "records/render_report.h"
#include "records/session_fwd.h"

namespace sorvani::render {

// A reference whose header finds no samples (one written without them, or
// an RF64 file whose sizes were never filled in).
inline constexpr const char* kReferenceHoldsNoSamples =
    "the file holds no samples: export it again with its audio, or choose another";

std::filesystem::path reference_measurements_file(const std::filesystem::path& project_dir);
std::filesystem::path reference_frames_file(const std::filesystem::path& project_dir);

// The cached analysis when it still holds; otherwise measures and reads
// the reference's file (bars counted at `tempo`) and rewrites both caches.
// A measurements cache that does not read is moved aside and rebuilt.
// Fails with "<file>: <reason>" when the file is missing, with the
// measurement's own text when it is not a WAV the studio reads, or with the system's text when the curves cannot be
// written.
Result<ReferenceCache> analyse_reference(const std::filesystem::path& project_dir,
                                         const Reference& reference, double tempo);

// What the analysis of a project's reference is given: the project folder
// and, from its session, the reference and the tempo.
struct ReferenceAnalysis {
  std::filesystem::path dir;
  Reference reference;
  double tempo = 0.0;
};

// The analysis the session in `dir` asks for; none without a reference.
std::optional<ReferenceAnalysis> reference_analysis(const std::filesystem::path& dir,
                                                    const Session& session);

// What reading a new reference for the session in `dir` is given: the
// folder and the session's tempo (its reference left empty).
ReferenceAnalysis reference_reading(const std::filesystem::path& dir, const Session& session);

// The reference the file at `path` makes, judged by the readers every
// later use of it goes through: the WAV reader's header (a rate of 1 to
// kHighestFileSampleRate Hz) and one measurement of all its samples
// (which refuses samples that are not numbers, and a file of none), so a file that would read as no reference
// is refused, never taken. The analysis is written into the project's
// caches, so the reads that follow answer from them. Its offset is left
// for the change to set. Refused (ErrorKind::refused) with the readers'
// text alone, for the caller to name the file with; only a regular file
// is read (a pipe would hold the reader forever). The reference route and
// the import both take a reference through here.
Result<Reference> read_reference_file(const std::filesystem::path& project_dir, const std::string& path,
                                      double tempo);

// The change that makes `reference` (from read_reference_file) the
// session's reference, its offset in frames at the session's rate, or
// clears the reference when none is given.
project::SessionChange reference_change(std::optional<Reference> reference, double offset_seconds);

}  // namespace sorvani::render
