#pragma once
// Which store owns each document the studio keeps, for the file routes
// (the project's PUT /api/app/file and the kernel's POST /api/file). A
// kernel state, so `serve` has it too: the kernel's module list makes it
// with the stores that keep their documents on disk alone, and the studio's
// modules add those whose documents also live in memory (the open session,
// the open set).

#include <filesystem>
#include <functional>
#include <mutex>

#include "base/fs/document_owners.h"

namespace sorvani::files {

struct FilesState {
  fs::DocumentOwners documents;
  // Held by a save through a file route from its look at the file to its
  // write (file_save.h), so two saves over one base never both pass.
  std::mutex saving;
  // Told on the saving thread just before a save is handed to the file's
  // writer (its store): a test lets another writer of the document change
  // it there. Empty: nothing is told.
  std::function<void(const std::filesystem::path& file)> handing_over;
};

}  // namespace sorvani::files
