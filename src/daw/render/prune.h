#pragma once
// Thinning out the WAV files of older renders after a new one: the newest
// two revisions keep every bounce, the third to eighth newest keep only
// master.wav, older ones keep no audio. Reports and curves always stay.

#include <filesystem>
#include <vector>

namespace sorvani::render {

// Prunes <project_dir>/bounces. Revisions are ordered by their numbers
// (r10000 after r9999); only real folders named "r" and digits count, so
// nothing outside the project is ever reached through a link. Failures
// are ignored.
void prune_bounces(const std::filesystem::path& project_dir);

// What renders killed part way left in <project_dir>/bounces, removed: in a
// revision folder without its render.json (a render that never finished)
// the files a render writes (master.wav, bus-*.wav, track-*.wav,
// frames.json, session.json), then the folder once it is empty; in every
// revision folder the temporary files of processes that are gone. Only
// real folders count, and nothing else is touched: a file of the
// producer's keeps its folder. Call it while no render of the project
// runs. Gives what was removed.
std::vector<std::filesystem::path> sweep_unfinished_renders(const std::filesystem::path& project_dir);

}  // namespace sorvani::render
