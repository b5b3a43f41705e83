/*
 * Loads and saves the runtime graph's snapshot at one fixed place under the root. A load that
 * fails costs only a log line and gives none, while a save hands its failure to the caller.
 */
#include "server/kernel/runtime_record.h"

#include <system_error>

#include "base/fs/fs.h"
#include "base/log/log.h"

namespace sorvani::kernel {

std::filesystem::path runtime_record_file(const std::filesystem::path& root) {
  return root / ".sorvani" / "runtime.json";
}

std::optional<RuntimeSnapshot> load_runtime_snapshot(const std::filesystem::path& root) {
  const auto path = runtime_record_file(root);
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link is not taken for a missing
  // record: it goes on to the read.
  const auto status = std::filesystem::symlink_status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
  auto text = fs::read_text_file(path);
  if (!text.ok()) {
    log::get("sorvani")->warn("cannot read {}: {}", fs::display(path), text.error().one_line());
    return std::nullopt;
  }
  auto snapshot = read_json_text<RuntimeSnapshot>(text.value());
  if (!snapshot.ok()) {
    log::get("sorvani")->warn("cannot parse {}: {}", fs::display(path), snapshot.error().text());
    return std::nullopt;
  }
  return std::move(snapshot).value();
}

Status save_runtime_snapshot(const std::filesystem::path& root, const RuntimeSnapshot& snapshot) {
  const auto path = runtime_record_file(root);
  // The folder must exist before the write, and mode 0700 keeps it to its owner.
  if (auto made = fs::create_folders(path.parent_path(), 0700); !made.ok()) return made;
  return fs::write_file_atomic(path, write_json_pretty(snapshot));
}

}  // namespace sorvani::kernel
