#pragma once
// The studio's own folders beneath their root (".cache/peaks" beneath a
// project, ".cache/audio" beneath a set), resolved without following links.
// A link under such a name, left by another program or a restore, would
// send what the studio writes there (caches, renders, auditions), and what
// its sweeps remove, into the folder it points at, outside the root. So
// each part below the root is opened with O_NOFOLLOW: one that is missing
// is made, and one that is a link is replaced by a real folder (only the
// link is removed, never anything it points at), with one log line. The
// root itself is taken as given: a project may lie behind a link of the
// producer's.

#include <filesystem>

#include "base/error/error.h"

namespace sorvani::fs {

enum class WhenMissing {
  make,  // a writer: the folder is made
  skip,  // a sweep: nothing to do there (`own_folder` fails, not_found)
};

// `root / relative` once every part of `relative` below `root` is a real
// folder. Fails, naming the part and what to do, when one is a file or
// anything else that is not a folder or a link, or cannot be made.
Result<std::filesystem::path> own_folder(const std::filesystem::path& root,
                                         const std::filesystem::path& relative,
                                         WhenMissing missing = WhenMissing::make);

}  // namespace sorvani::fs
