#include "studio/tags/graph_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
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

// Which file stands under the name now, and which version of it (its size
// and times); none when nothing does. A build replaces the file by rename,
// so a new graph is another file; a hand edit changes its size or times.
struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  bool operator==(const FileVersion&) const = default;
};

std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::optional<FileVersion> file_version(const Path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) return std::nullopt;
  return FileVersion{info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim),
                     nanoseconds(info.st_ctim)};
}

// The graphs read, by file, with the version each was read from. One entry
// per project opened in this process: a few graphs at most.
struct ReadGraphs {
  std::mutex mutex;
  std::map<Path, std::pair<FileVersion, std::shared_ptr<const Graph>>> by_file;
};

ReadGraphs& read_graphs() {
  static ReadGraphs graphs;
  return graphs;
}

std::shared_ptr<const Graph> graph_read_from(const Path& file, const FileVersion& version) {
  ReadGraphs& graphs = read_graphs();
  std::lock_guard lock(graphs.mutex);
  const auto found = graphs.by_file.find(file);
  if (found == graphs.by_file.end() || found->second.first != version) return nullptr;
  return found->second.second;
}

void keep_graph_read(const Path& file, const FileVersion& version, std::shared_ptr<const Graph> graph) {
  ReadGraphs& graphs = read_graphs();
  std::lock_guard lock(graphs.mutex);
  graphs.by_file[file] = {version, std::move(graph)};
}

void forget_graph_read(const Path& file) {
  ReadGraphs& graphs = read_graphs();
  std::lock_guard lock(graphs.mutex);
  graphs.by_file.erase(file);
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

std::shared_ptr<const Graph> shared_tag_graph(const Path& project) {
  const Path file = graph_file(project);
  const auto version = file_version(file);
  if (!version) {
    forget_graph_read(file);
    return nullptr;
  }
  if (auto kept = graph_read_from(file, *version)) return kept;
  Result<Graph> graph = project::tag_graph_store().load(file);
  if (!graph) {
    forget_graph_read(file);
    // A build may have replaced the file since it was read: only the file
    // that failed is moved aside, never a newer graph.
    const auto now = file_version(file);
    if (now && now->device == version->device && now->inode == version->inode) {
      set_graph_aside(file, graph.error().one_line());
    }
    return nullptr;
  }
  auto read = std::make_shared<const Graph>(std::move(graph).value());
  // Kept only when the file is still the one read: a build that replaced
  // it meanwhile is read afresh next time.
  if (file_version(file) == version) keep_graph_read(file, *version, read);
  return read;
}

std::optional<Graph> load_tag_graph(const Path& project) {
  std::shared_ptr<const Graph> graph = shared_tag_graph(project);
  if (!graph) return std::nullopt;
  return *graph;
}

}  // namespace sorvani::tags
