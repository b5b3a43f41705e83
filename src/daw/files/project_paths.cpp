#include "daw/files/project_paths.h"

#include "base/fs/fs.h"
#include "daw/files/project_file.h"

namespace sorvani::files {

std::optional<std::filesystem::path> project_text_file(const std::filesystem::path& project,
                                                       std::string_view relative) {
  auto resolved = resolve_project_file(project, relative);
  if (!resolved) return std::nullopt;
  // The resolver drops empty and "." names and reads "\" as a separator;
  // its result, relative again, is plain names joined by "/".
  const auto names = resolved->lexically_relative(project).generic_string();
  return confined_project_path(project, names);
}

std::optional<std::filesystem::path> confined_project_path(const std::filesystem::path& project,
                                                           std::string_view relative) {
  fs::ConfineOptions options;
  options.allow_hidden = true;  // the callers' own rules decide on hidden names
  auto confined = fs::confine(project, relative, options);
  if (!confined) return std::nullopt;
  return std::move(confined).value();
}

}  // namespace sorvani::files
