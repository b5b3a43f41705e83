#pragma once
// What killed or undone prints leave in a project's pad folders, removed
// when the project opens (apart from print.h, so the sweep's caller need
// not read the session's members).

#include <filesystem>
#include <vector>

#include "records/session_fwd.h"

namespace sorvani::pad {

using Path = std::filesystem::path;

// Removes the unfinished files of prints whose process was killed while
// writing them (hidden temporary files in the pad's folders); the prints
// never reached a session. Gives the files removed.
std::vector<Path> sweep_interrupted_prints(const Path& project);

// Removes the print files ("<track>.print-NNN.wav" in the pad's folder)
// that neither a history line (as the print's file or the file it
// replaced) nor a track of `session` names: a print killed before its
// line was written, or one undone. Call it while no print of the project
// runs. Gives the files removed.
std::vector<Path> sweep_unnamed_prints(const Path& project, const Session& session);

}  // namespace sorvani::pad
