#pragma once
// A project is a folder: session.json, the program folders "keltra" and
// "dornet", and "bounces" with one revision folder per render ("r0001",
// "r0002", ...), each holding that render's render.json. Everything here
// blocks on the file system and takes no lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "base/fs/fs.h"
#include "records/render_report.h"

// Named only: the listings and revision numbers here do not need the
// session's layout, and most of their readers never open one.
namespace sorvani {
struct Session;
}

namespace sorvani::project {

using Path = std::filesystem::path;

// Creates the folder (with any missing parents) and its keltra, dornet and
// bounces folders, then saves the session. Folders that exist are fine; a
// failure is the system's error text and nothing made before it is removed.
Status init_project_folders(const Path& dir, const Session& session);

// The entries of a projects-folder listing that are projects: their
// session.json (links followed) is a regular file and their name is valid
// UTF-8, and an import is not still making it. Listing order is kept.
std::vector<std::string> list_project_names(const std::vector<fs::FolderEntry>& listing);

// The projects the studio knows: the project names of `projects_dir`'s
// listing in ascending byte order ("Beat" before "ambient"). A folder that
// cannot be listed gives an empty list. Never fails.
std::vector<std::string> list_projects(const Path& projects_dir);

Path bounces_dir(const Path& dir);

// The number of a revision folder name: "r" and one or more ASCII digits
// ("r0012", and the unpadded "r12" some older folders carry); none for "r",
// "R3", "r1a", "r-2". Beyond 64 bits the number saturates.
std::optional<std::uint64_t> revision_number(std::string_view name);

// The entries of a bounces-folder listing that are revision folders
// (folders, links followed, with a revision name), in listing order.
std::vector<Path> revision_folders(const std::vector<fs::FolderEntry>& listing);

// "r" and the number zero-padded to at least four digits: r0001, r0042,
// r12345. (The next render's is files::next_revision_name.)
std::string revision_folder_name(std::uint64_t number);

// The render reports of the project's revisions, newest first. What cannot
// be read is left out; never fails.
std::vector<RenderReport> list_render_reports(const Path& dir);

}  // namespace sorvani::project
