/*
 * Keeps a project's arrangement as one JSON file under the project folder, and turns an
 * arrangement into a JSON value. Saving and loading take the path from the same function, so both
 * meet at one file.
 */
#include "daw/arrange/arrangement_file.h"

#include "base/fs/fs.h"
#include "base/fs/own_folder.h"
#include "daw/project/documents.h"

namespace sorvani::arrange {

std::filesystem::path arrangement_path(const std::filesystem::path& project_dir) {
  return project_dir / ".cache" / "arrangement.json";
}

Status save_arrangement(const std::filesystem::path& project_dir, const Arrangement& arrangement) {
  const std::filesystem::path path = arrangement_path(project_dir);
  // The studio's own .cache, never reached through a link.
  if (Result<std::filesystem::path> made = fs::own_folder(project_dir, ".cache"); !made) {
    // The failure names the folder, as the file itself has not been tried yet.
    return fs::save_failure(project_dir, path.parent_path(), std::move(made).error(), fs::FileUse::write);
  }
  // The store answers something only on failure, and just its message is carried on.
  if (auto failed = project::arrangement_store().save(path, arrangement)) {
    return fs::save_failure(project_dir, path, Error(failed->message), fs::FileUse::write);
  }
  return ok_status();
}

std::optional<Arrangement> load_arrangement(const std::filesystem::path& project_dir) {
  Result<Arrangement> loaded = project::arrangement_store().load(arrangement_path(project_dir));
  // Every load error becomes nullopt, so a caller cannot tell why there is no arrangement.
  if (!loaded) return std::nullopt;
  return std::move(loaded).value();
}

json::Value arrangement_report(const Arrangement& arrangement) {
  return to_json_value(arrangement);
}

}  // namespace sorvani::arrange
