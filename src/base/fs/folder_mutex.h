#pragma once
// One mutex per folder of this process, for work that must take turns on
// a folder (a build of a project's tag graph, the render of a plan's
// passes). The same folder named two ways (relative, through a link) gets
// the same mutex.

#include <filesystem>
#include <memory>
#include <mutex>

namespace sorvani::fs {

// The folder's mutex, shared for as long as some caller holds it; entries
// whose mutex has gone are dropped as others are added.
std::shared_ptr<std::mutex> folder_mutex(const std::filesystem::path& folder);

}  // namespace sorvani::fs
