#include "graph/runtime_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "base/fs/fs.h"
#include "base/log/log.h"

namespace sorvani::graph {
namespace {

// Keeps the unreadable record for the producer and says where it went.
void set_aside(const std::filesystem::path& path, const std::string& problem) {
  auto aside = fs::move_aside(path);
  if (aside) {
    log::get("sorvani")->warn("{}; kept it as {} and started with an empty runtime graph",
                              problem, fs::display(*aside));
  } else {
    log::get("sorvani")->warn("{}; could not move it aside ({}), so it is left unsaved", problem,
                              aside.error().one_line());
  }
}

}  // namespace

std::filesystem::path runtime_record_file(const std::filesystem::path& root) {
  return root / ".sorvani" / "runtime.json";
}

std::optional<RuntimeSnapshot> load_runtime_snapshot(const std::filesystem::path& root) {
  const auto path = runtime_record_file(root);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) return std::nullopt;
  // Only a regular file is read: a FIFO or a device would hang the start.
  // The open itself never waits either, should one replace the file after
  // this look.
  if (!S_ISREG(info.st_mode)) {
    set_aside(path, "cannot read " + fs::display(path) + ": " + std::string(fs::kNotARegularFile));
    return std::nullopt;
  }
  auto text = fs::read_regular_text_file(path);
  if (!text.ok()) {
    set_aside(path, "cannot read " + fs::display(path) + ": " + text.error().one_line());
    return std::nullopt;
  }
  auto snapshot = read_json_text<RuntimeSnapshot>(text.value());
  if (!snapshot.ok()) {
    set_aside(path, "cannot parse " + fs::display(path) + ": " + snapshot.error().text());
    return std::nullopt;
  }
  return std::move(snapshot).value();
}

Status save_runtime_snapshot_file(const std::filesystem::path& file,
                                  const RuntimeSnapshot& snapshot) {
  if (auto made = fs::create_folders(file.parent_path(), 0700); !made.ok()) return made;
  return fs::write_file_atomic(file, write_json_pretty(snapshot));
}

}  // namespace sorvani::graph
