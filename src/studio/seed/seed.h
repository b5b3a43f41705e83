#pragma once
// Content written for the producer where its place is still empty: the first
// project, the two example programs of a workspace and a project's example
// plan. A seed never replaces a file that exists, so edits are never lost.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"

namespace sorvani::seed {

using Path = std::filesystem::path;

inline constexpr std::string_view kFirstProjectName = "untitled";

// The track ids that make a session the example song, which gets the long
// example plan.
inline constexpr std::string_view kExampleSongTrackA = "djembe-drums";
inline constexpr std::string_view kExampleSongTrackB = "old-funk-drum-loop-drums";

// Makes `<projects>/untitled` with its `keltra`, `dornet` and `bounces`
// folders (in that order, missing parents included) and its `session.json`
// (48000 Hz, tempo 120, tail 4 s, nothing else). Returns "untitled", or the
// system's error text of the first step that failed. A `session.json` that
// exists is kept, and reported as an error since no new project was made.
Result<std::string> seed_first_project(const Path& projects);

// Writes `<workspace>/dornet/recall.drn` and `<workspace>/keltra/reese.klx`
// unless a program (a file ending ".drn" or ".klx", exactly this case)
// already lies anywhere under those two folders, hidden entries and links
// aside. Each file is written only where nothing exists; the folders must
// exist. Never fails: returns the files it wrote.
std::vector<Path> seed_example_programs(const Path& workspace);

// Makes the workspace's `dornet` and `keltra` folders (a folder that cannot
// be made is not fatal), then seeds the example programs into them as
// seed_example_programs does. Never fails: returns the files it wrote.
std::vector<Path> seed_workspace_programs(const Path& workspace);

// Writes `<project>/plans/example.plan` when `<project>/plans` does not exist
// at all: the long template when the track ids hold both example-song ids,
// else the short one. Never fails: returns the file when it was written.
std::vector<Path> seed_example_plan(const Path& project, const std::vector<std::string>& track_ids);

// The same for a list of session tracks (anything with an `id` text).
template <class TrackList>
requires requires(const TrackList& tracks) { std::string(tracks.begin()->id); }
std::vector<Path> seed_example_plan(const Path& project, const TrackList& tracks) {
  std::vector<std::string> ids;
  for (const auto& track : tracks) ids.emplace_back(track.id);
  return seed_example_plan(project, ids);
}

// The plan template for a session with these track ids.
std::string_view example_plan_for(const std::vector<std::string>& track_ids);

}  // namespace sorvani::seed
