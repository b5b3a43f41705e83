#pragma once
// The stem import's use case (no Asio): the route runs it as a job on the
// blocking pool, the tests call it directly.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "daw/import/stem_import.h"
#include "daw/project/session_store.h"

namespace sorvani::import {

struct ImportJob {
  std::filesystem::path stem_folder;
  std::string slug;
  double tempo = 120.0;
  std::vector<std::string> exclude;
  std::optional<std::string> reference;
  std::filesystem::path project_dir;
  std::filesystem::path last_project_file;
};

struct ImportOutcome {
  // Another import made the folder between the route's check and the job.
  bool name_taken = false;
  project::Project project;
  ImportReport report;
};

// Builds the session from the stems and validates it, then makes the
// project (with the example plan every project starts with) in a hidden
// folder beside its name, which takes the name only when nothing else has
// (so two imports of one name never write into the same folder, and a
// kill leaves no half project under it), and remembers it as the project
// the next start opens. Blocks. Failures: the import's, the
// validator's or the file system's text.
Result<ImportOutcome> import_project(const ImportJob& job);

}  // namespace sorvani::import
