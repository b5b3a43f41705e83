#pragma once
// The session's reference master measured once and kept in the project:
// its measurements in .cache/reference-measurements.json and its frame
// curves in .cache/reference-frames.json, the same form as a render's
// frames.json. The cache holds while the reference's file text and size
// are what they were when it was made.

#include <filesystem>

#include "base/error/error.h"
#include "records/clip.h"
#include "records/render_report.h"

namespace sorvani::render {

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

}  // namespace sorvani::render
