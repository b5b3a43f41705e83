#include "base/fs/fresh_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/fs/folder_mutex.h"
#include "base/fs/beneath.h"
#include "base/fs/fs.h"

namespace sorvani::fs {
namespace {

// The two kinds of hidden folder a writer makes beside its target: the
// fresh one it writes into, and the old one stepped aside where the file
// system cannot swap. The names are kept as the plan renders first wrote
// them, so what an older studio left is recognised too.
constexpr std::string_view kFreshKind = "rendering";
constexpr std::string_view kOldKind = "old";

void remove_quietly(const Path& path) { (void)remove_tree(path); }

// ".<target>.<kind>-": the hidden folders of one target, followed by the
// process id of their writer and random characters.
std::string hidden_prefix(const Path& target, std::string_view kind) {
  return "." + target.filename().string() + "." + std::string(kind) + "-";
}

// A hidden name beside `target`, unique for this process and call, made in
// the target's folder as reached beneath its root.
Result<Path> make_hidden_folder(const Path& target, std::string_view kind) {
  Result<Placed> at = place(target);
  if (!at) return std::move(at).error();
  const std::string prefix = hidden_prefix(target, kind) + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = prefix + random_name_tail();
    if (::mkdirat(at->folder.fd(), name.c_str(), 0700) == 0) return target.parent_path() / name;
    if (errno != EEXIST) return os_error(errno);
  }
  return os_error(EEXIST);
}

// Renames `from` onto `to`, each reached beneath its root, with
// renameat2's `flags`: the system's errno (0 when done), or the failure to
// reach either folder.
Result<int> rename_in_folder(const Path& from, const Path& to, unsigned flags) {
  Result<Placed> source = place(from);
  if (!source) return std::move(source).error();
  Result<Placed> target = place(to);
  if (!target) return std::move(target).error();
  if (::renameat2(source->folder.fd(), source->name.c_str(), target->folder.fd(), target->name.c_str(),
                  flags) != 0) {
    return errno;
  }
  return 0;
}

// The same when only success counts.
Status rename_or_fail(const Path& from, const Path& to) {
  Result<int> renamed = rename_in_folder(from, to, 0);
  if (!renamed) return std::move(renamed).error();
  if (*renamed != 0) return os_error(*renamed);
  return {};
}

// The writer's pid in a hidden folder's name, read after `at`: digits,
// then "-" and the six characters mkdtemp chose.
std::optional<pid_t> writer_at(std::string_view name, std::size_t at) {
  const std::size_t dash = name.find('-', at);
  if (dash == std::string_view::npos || dash == at || name.size() - dash - 1 != 6) {
    return std::nullopt;
  }
  pid_t pid = 0;
  for (std::size_t i = at; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9' || pid > 1000000000) return std::nullopt;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid;
}

// A hidden folder of some target, as its name tells it:
// ".<target>.<kind>-<pid>-XXXXXX".
struct Abandoned {
  std::string target;  // the target's name in the same folder
  std::string_view kind;
  pid_t writer = 0;
};

std::optional<Abandoned> read_hidden_name(std::string_view name) {
  if (name.size() < 2 || name.front() != '.') return std::nullopt;
  for (std::string_view kind : {kFreshKind, kOldKind}) {
    const std::string marker = "." + std::string(kind) + "-";
    const std::size_t at = name.rfind(marker);
    if (at == std::string_view::npos || at < 2) continue;
    if (auto pid = writer_at(name, at + marker.size())) {
      return Abandoned{std::string(name.substr(1, at - 1)), kind, *pid};
    }
  }
  return std::nullopt;
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Puts away what a writer killed part way left: its fresh folder goes; an
// old folder stepped aside goes back where it was when nothing took its
// place (the kill came between the two renames), else it goes too. True
// when it was removed.
bool put_away(const FolderEntry& entry, const Abandoned& left) {
  if (left.kind == kOldKind) {
    const Path target = entry.path.parent_path() / left.target;
    const Result<int> back = rename_in_folder(entry.path, target, RENAME_NOREPLACE);
    if (back && *back == 0) return false;
  }
  return bool(remove_tree(entry.path));
}

// What writers killed part way left in `parent` (of `target` alone, when
// given), once their process is gone; gives the folders removed. `mine_too`: called holding the
// target's turn, so this process's own leftovers are abandoned as well.
std::vector<Path> put_away_abandoned(const Path& parent, const std::optional<std::string>& target,
                                     bool mine_too) {
  std::vector<Path> removed;
  Result<std::vector<FolderEntry>> entries = list_own_folder(parent);
  if (!entries) return removed;
  const pid_t self = ::getpid();
  for (const FolderEntry& entry : *entries) {
    const std::optional<Abandoned> left = read_hidden_name(entry.name);
    if (!left || (target && left->target != *target)) continue;
    const bool gone = left->writer == self ? mine_too : process_gone(left->writer);
    if (!gone) continue;
    if (put_away(entry, *left)) removed.push_back(entry.path);
  }
  return removed;
}

}  // namespace

FreshFolder::FreshFolder(std::shared_ptr<std::mutex> turn, Path target, Path fresh)
    : turn_(std::move(turn)),
      held_(*turn_, std::adopt_lock),
      target_(std::move(target)),
      fresh_(std::move(fresh)) {}

FreshFolder::FreshFolder(FreshFolder&& other) noexcept
    : turn_(std::move(other.turn_)),
      held_(std::move(other.held_)),
      target_(std::move(other.target_)),
      fresh_(std::exchange(other.fresh_, Path())) {}

FreshFolder::~FreshFolder() {
  if (!fresh_.empty()) remove_quietly(fresh_);
}

Result<FreshFolder> FreshFolder::begin(const Path& target) {
  // One writer of a target at a time, the others waiting their turn.
  std::shared_ptr<std::mutex> turn = folder_mutex(target);
  std::unique_lock<std::mutex> wait(*turn);
  if (Status made = create_folders(target.parent_path()); !made) return std::move(made).error();
  (void)put_away_abandoned(target.parent_path(), target.filename().string(), true);
  Result<Path> fresh = make_hidden_folder(target, kFreshKind);
  if (!fresh) return std::move(fresh).error();
  wait.release();
  return FreshFolder(std::move(turn), target, std::move(*fresh));
}

Error FreshFolder::told(const Path& root, std::string_view name, Error failure) const {
  const Path file = name.empty() ? target_ : target_ / name;
  const std::string fresh = display(fresh_);
  const std::string shown = display(target_);
  for (std::size_t at = failure.message.find(fresh); at != std::string::npos;
       at = failure.message.find(fresh, at + shown.size())) {
    failure.message.replace(at, fresh.size(), shown);
  }
  return save_failure(root, file, std::move(failure), FileUse::write);
}

Status FreshFolder::replace_target() {
  // Swapped in one step, so the folder is never missing: a reader sees
  // the old files or the new ones.
  Result<int> swapped = rename_in_folder(fresh_, target_, RENAME_EXCHANGE);
  if (!swapped) return std::move(swapped).error();
  if (*swapped == 0) {
    remove_quietly(fresh_);  // now the old folder
    fresh_.clear();
    return {};
  }
  if (*swapped == ENOENT) {
    // Nothing there yet: the fresh folder just takes the name.
    if (Status moved = rename_or_fail(fresh_, target_); !moved) return moved;
    fresh_.clear();
    return {};
  }
  if (*swapped != EINVAL && *swapped != ENOSYS) return os_error(*swapped);
  // A file system that cannot swap: the old folder steps aside first and
  // comes back when the new one cannot take its place.
  Result<Path> aside = make_hidden_folder(target_, kOldKind);
  if (!aside) return std::move(aside).error();
  if (Status stepped = rename_or_fail(target_, *aside); !stepped) {
    remove_quietly(*aside);
    return stepped;
  }
  if (Status moved = rename_or_fail(fresh_, target_); !moved) {
    (void)rename_or_fail(*aside, target_);
    return moved;
  }
  remove_quietly(*aside);
  fresh_.clear();
  return {};
}

Status FreshFolder::take_free_name() {
  const auto taken = [](Error failed) {
    if (failed.message == os_error_text(EEXIST)) failed.kind = ErrorKind::conflict;
    return failed;
  };
  Result<int> renamed = rename_in_folder(fresh_, target_, RENAME_NOREPLACE);
  if (!renamed) return std::move(renamed).error();
  if (*renamed == 0) {
    fresh_.clear();
    return {};
  }
  if (*renamed != EINVAL && *renamed != ENOSYS) return taken(os_error(*renamed));
  // A file system that cannot refuse to replace: the name is claimed by an
  // empty folder of its own first, which the rename then replaces.
  if (Status claimed = make_folder(target_, 0700); !claimed) return taken(std::move(claimed).error());
  if (Status moved = rename_or_fail(fresh_, target_); !moved) {
    (void)remove_tree(target_);
    return moved;
  }
  fresh_.clear();
  return {};
}

bool is_fresh_folder_name(std::string_view name) { return read_hidden_name(name).has_value(); }

std::vector<Path> sweep_abandoned_fresh_folders(const Path& parent) {
  return put_away_abandoned(parent, std::nullopt, false);
}

}  // namespace sorvani::fs
