#include "lunvik/live/last_set.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/fs/fs.h"
#include "base/log/log.h"
#include "base/text/text.h"

namespace sorvani::live {
namespace {

// .last is a name, never more than a line.
constexpr std::uint64_t kLastSetReadLimit = 4096;

void move_unreadable_set_aside(const Path& folder, const Error& why) {
  const Path file = folder / "set.json";
  Result<Path> moved = fs::move_aside(file);
  if (moved) {
    log::get("sorvani")->warn("the last set's set.json does not read ({}); kept as {}",
                              why.one_line(), fs::display(*moved));
  } else {
    log::get("sorvani")->warn("the last set's set.json does not read ({}); moving it aside failed: {}",
                              why.one_line(), moved.error().one_line());
  }
}

}  // namespace

Path last_set_path(const Path& sets_folder) { return sets_folder / ".last"; }

Status remember_last_set(const Path& sets_folder, std::string_view folder_name) {
  return fs::write_file_atomic(last_set_path(sets_folder), folder_name);
}

std::optional<OpenSet> load_last_set(const Path& sets_folder) {
  Result<std::string> text = fs::read_own_text_file(last_set_path(sets_folder), kLastSetReadLimit);
  if (!text) return std::nullopt;
  const std::string wanted(text::trim(*text));
  const std::vector<std::string> sets = list_sets(sets_folder);
  if (std::find(sets.begin(), sets.end(), wanted) == sets.end()) return std::nullopt;
  Result<OpenSet> loaded = load_set_file(sets_folder / wanted);
  if (loaded) return std::move(loaded).value();
  if (loaded.error().kind == ErrorKind::refused) {
    move_unreadable_set_aside(sets_folder / wanted, loaded.error());
  }
  return std::nullopt;
}

}  // namespace sorvani::live
