/*
 * Loads a project by its listed name and records which one was opened last. The name must match a
 * listing entry before a path is built from it, and the session must pass its check before a
 * Project is returned.
 */
#include "daw/project/service.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/fs/fs.h"
#include "daw/project/folders.h"
#include "daw/project/validate.h"
#include "records/session.h"

namespace sorvani::project {

Result<Project> load_listed_project(const Path& projects_dir, std::string_view name) {
  const std::vector<std::string> names = list_projects(projects_dir);
  // The comparison is exact and case-sensitive: "beat" does not find "Beat".
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    return fail(ErrorKind::not_found, "no project " + std::string(name));
  }
  const Path dir = projects_dir / std::string(name);
  Result<Session> loaded = load_checked_session(dir);
  if (!loaded) return std::move(loaded).error().or_kind(ErrorKind::refused);
  return Project{std::string(name), dir, std::move(loaded).value()};
}

void remember_open_project(const Path& last_project_file, std::string_view name) {
  // The state folder is the start-up's to create.
  (void)fs::write_file_atomic(last_project_file, name);
}

}  // namespace sorvani::project
