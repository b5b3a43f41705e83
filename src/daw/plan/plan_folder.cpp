#include "daw/plan/plan_folder.h"

#include <stdio.h>
#include <fcntl.h>
#include <stdlib.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/fs/folder_mutex.h"
#include "base/fs/fs.h"

namespace sorvani::plan {
namespace {

void remove_quietly(const Path& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// ".<slug>.<what>-<pid>-": the hidden folders of one plan folder, named
// after the process that made them.
std::string hidden_prefix(const Path& target, const std::string& what) {
  return "." + target.filename().string() + "." + what + "-";
}

// A hidden name beside `target`, unique for this process and call.
Result<Path> make_hidden_folder(const Path& target, const std::string& what) {
  std::string pattern =
      (target.parent_path() / (hidden_prefix(target, what) + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return fs::os_error(errno);
  return Path(pattern);
}

// The pid a hidden folder's name gives after `prefix`; 0 when none.
pid_t hidden_owner(const std::string& name, const std::string& prefix) {
  if (!name.starts_with(prefix)) return 0;
  const std::size_t dash = name.find('-', prefix.size());
  if (dash == std::string::npos || dash == prefix.size()) return 0;
  pid_t pid = 0;
  for (std::size_t i = prefix.size(); i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9' || pid > 1000000000) return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid;
}

// What a render killed part way left beside the plan folder (its fresh
// folder, or the old one stepped aside): removed once its process is gone.
// Called holding the folder's turn, so no render of this process is
// writing one.
void remove_abandoned_folders(const Path& target) {
  Result<std::vector<fs::FolderEntry>> entries = fs::list_folder(target.parent_path());
  if (!entries) return;
  const pid_t self = ::getpid();
  for (const fs::FolderEntry& entry : *entries) {
    for (const std::string what : {"rendering", "old"}) {
      const pid_t owner = hidden_owner(entry.name, hidden_prefix(target, what));
      if (owner == 0) continue;
      if (owner == self || (::kill(owner, 0) != 0 && errno == ESRCH)) remove_quietly(entry.path);
    }
  }
}

}  // namespace

FreshPlanFolder::FreshPlanFolder(std::shared_ptr<std::mutex> turn, Path target, Path fresh)
    : turn_(std::move(turn)), held_(*turn_, std::adopt_lock), target_(std::move(target)), fresh_(std::move(fresh)) {}

FreshPlanFolder::FreshPlanFolder(FreshPlanFolder&& other) noexcept
    : turn_(std::move(other.turn_)),
      held_(std::move(other.held_)),
      target_(std::move(other.target_)),
      fresh_(std::exchange(other.fresh_, Path())) {}

FreshPlanFolder::~FreshPlanFolder() {
  if (!fresh_.empty()) remove_quietly(fresh_);
}

Result<FreshPlanFolder> FreshPlanFolder::begin(const Path& target) {
  // One render of a plan folder at a time, the others waiting their turn.
  std::shared_ptr<std::mutex> turn = fs::folder_mutex(target);
  std::unique_lock<std::mutex> wait(*turn);
  if (Status made = fs::create_folders(target.parent_path()); !made) return std::move(made).error();
  remove_abandoned_folders(target);
  Result<Path> fresh = make_hidden_folder(target, "rendering");
  if (!fresh) return std::move(fresh).error();
  wait.release();
  return FreshPlanFolder(std::move(turn), target, std::move(*fresh));
}

Status FreshPlanFolder::replace_target() {
  // Swapped in one step, so the folder is never missing: a reader sees
  // the old render or the new one.
  if (::renameat2(AT_FDCWD, fresh_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) {
    remove_quietly(fresh_);  // now the old folder
    fresh_.clear();
    return {};
  }
  if (errno == ENOENT) {
    // No earlier render: the fresh folder just takes the name.
    if (::rename(fresh_.c_str(), target_.c_str()) != 0) return fs::os_error(errno);
    fresh_.clear();
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS) return fs::os_error(errno);
  // A file system that cannot swap: the old folder steps aside first and
  // comes back when the new one cannot take its place.
  Result<Path> aside = make_hidden_folder(target_, "old");
  if (!aside) return std::move(aside).error();
  if (::rename(target_.c_str(), aside->c_str()) != 0) {
    const Error failed = fs::os_error(errno);
    remove_quietly(*aside);
    return failed;
  }
  if (::rename(fresh_.c_str(), target_.c_str()) != 0) {
    const Error failed = fs::os_error(errno);
    (void)::rename(aside->c_str(), target_.c_str());
    return failed;
  }
  remove_quietly(*aside);
  fresh_.clear();
  return {};
}

}  // namespace sorvani::plan
