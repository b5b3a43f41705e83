#include "studio/tags/graph_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "base/fs/fs.h"
#include "base/log/log.h"
#include "daw/project/documents.h"

namespace sorvani::tags {
namespace {

bool graph_file_missing(const Path& file) {
  struct stat info {};
  return ::lstat(file.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// Which file stands under the name now; none when nothing does.
std::optional<std::pair<dev_t, ino_t>> file_identity(const Path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) return std::nullopt;
  return std::pair{info.st_dev, info.st_ino};
}

// Keeps the file the producer may still want and says where it went.
void set_graph_aside(const Path& file, const std::string& problem) {
  auto aside = fs::move_aside(file);
  if (aside) {
    log::get("sorvani")->warn("cannot read {}: {}; kept it as {} until the tags are built again",
                              fs::display(file), problem, fs::display(*aside));
  } else if (!graph_file_missing(file)) {
    log::get("sorvani")->warn("cannot read {}: {}; could not move it aside ({})",
                              fs::display(file), problem, aside.error().one_line());
  }
}

}  // namespace

Path tags_folder(const Path& project) { return project / ".sorvani" / "tags"; }

Path graph_file(const Path& project) { return tags_folder(project) / "graph.json"; }

Status save_tag_graph(const Path& project, const Graph& graph) {
  if (Status made = fs::create_folders(tags_folder(project)); !made) {
    return fs::save_failure(project, tags_folder(project), std::move(made).error(), fs::FileUse::write);
  }
  if (fs::DocumentSave saved = project::tag_graph_store().save(graph_file(project), graph)) {
    return fs::save_failure(project, graph_file(project), fail(std::move(saved->message)),
                            fs::FileUse::write);
  }
  return ok_status();
}

std::optional<Graph> load_tag_graph(const Path& project) {
  const Path file = graph_file(project);
  const auto identity = file_identity(file);
  if (!identity) return std::nullopt;
  Result<Graph> graph = project::tag_graph_store().load(file);
  if (!graph) {
    // A build may have replaced the file since it was read: only the file
    // that failed is moved aside, never a newer graph.
    if (file_identity(file) == identity) set_graph_aside(file, graph.error().one_line());
    return std::nullopt;
  }
  return std::move(graph).value();
}

}  // namespace sorvani::tags
