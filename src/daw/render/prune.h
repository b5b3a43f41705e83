#pragma once
// Thinning out the WAV files of older renders after a new one: the newest
// two revisions keep every bounce, the third to eighth newest keep only
// master.wav, older ones keep no audio. Reports and curves always stay.

#include <filesystem>

namespace sorvani::render {

// Prunes <project_dir>/bounces. Revisions are ordered by their numbers
// (r10000 after r9999); only real folders named "r" and digits count, so
// nothing outside the project is ever reached through a link. Failures
// are ignored.
void prune_bounces(const std::filesystem::path& project_dir);

}  // namespace sorvani::render
