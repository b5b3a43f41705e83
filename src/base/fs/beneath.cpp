#include "base/fs/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "base/fs/fs.h"

namespace sorvani::fs {
namespace {

struct Registered {
  std::uint64_t id = 0;
  Path root;           // in normal_form
  std::string nested;  // empty: none
};

struct Registry {
  std::shared_mutex mutex;
  std::vector<Registered> roots;
  std::uint64_t next_id = 1;
};

Registry& registry() {
  static Registry roots;
  return roots;
}

std::atomic<Resolver> chosen_resolver{Resolver::kernel};
// Cleared when the kernel turns out to have no openat2.
std::atomic<bool> kernel_resolves{true};

// Absolute, without "." or empty names and without a trailing separator:
// the form roots and paths are compared in. A ".." is kept: after a link it
// leads to the parent of the link's target, which no lexical rule can
// tell, so a root spelled with one ("<home>/link/../Studio") is reached as
// the system reaches it, never at the folder its spelling would shorten to.
Path normal_form(const Path& path) {
  std::error_code ignored;
  Path normal;
  for (const Path& part : std::filesystem::absolute(path, ignored)) {
    if (part.empty() || part == ".") continue;
    normal /= part;
  }
  return normal;
}

// The names of `path` below `root` (both normal), empty for the root
// itself; none when it lies elsewhere. Below a guarded root no name is a
// link, so there a ".." takes the name before it back; one that climbs
// out of the root leaves the path below another root, or none.
std::optional<std::vector<std::string>> names_under(const Path& root, const Path& path) {
  auto at = path.begin();
  for (const Path& part : root) {
    if (at == path.end() || *at != part) return std::nullopt;
    ++at;
  }
  std::vector<std::string> names;
  for (; at != path.end(); ++at) {
    if (*at != "..") {
      names.push_back(at->string());
    } else if (names.empty()) {
      return std::nullopt;
    } else {
      names.pop_back();
    }
  }
  return names;
}

struct Match {
  Path root;
  std::string nested;
  std::vector<std::string> names;
};

// The innermost guarded root holding `normal`.
std::optional<Match> find_root(const Path& normal) {
  Registry& roots = registry();
  std::shared_lock lock(roots.mutex);
  std::optional<Match> best;
  for (const Registered& entry : roots.roots) {
    std::optional<std::vector<std::string>> names = names_under(entry.root, normal);
    if (!names) continue;
    if (best && std::distance(best->root.begin(), best->root.end()) >=
                    std::distance(entry.root.begin(), entry.root.end())) {
      continue;
    }
    best = Match{entry.root, entry.nested, std::move(*names)};
  }
  return best;
}

bool names_a_link(int folder, const char* name) {
  struct stat info {};
  return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

long kernel_open(int at, const char* path, std::uint64_t flags, mode_t mode) {
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return ::syscall(SYS_openat2, at, path, &how, sizeof how);
}

bool kernel_in_use() {
  return chosen_resolver.load() == Resolver::kernel && kernel_resolves.load();
}

// Opens `path` (one name, or several joined by "/" when the kernel
// resolves) beneath `at` with `flags`, no link followed. -1 with errno on
// failure; a link in the way is ELOOP either way.
int open_beneath(int at, const std::string& path, int flags, mode_t mode = 0) {
  if (kernel_in_use()) {
    const long fd = kernel_open(at, path.c_str(), static_cast<std::uint64_t>(flags), mode);
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    kernel_resolves.store(false);
  }
  const int fd = ::openat(at, path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  // O_NOFOLLOW with O_DIRECTORY says a link is no folder; say it is a link.
  if (fd < 0 && errno == ENOTDIR && names_a_link(at, path.c_str())) errno = ELOOP;
  return fd;
}

constexpr int kFolderFlags = O_PATH | O_DIRECTORY;

// Sets a folder this call made to exactly `mode`, past the umask, through
// its own descriptor: its name could be another's by now.
int set_exact_mode(int at, const std::string& name, mode_t mode) {
  Descriptor made(open_beneath(at, name, O_RDONLY | O_DIRECTORY));
  if (!made.valid()) return errno;
  return ::fchmod(made.fd(), mode) == 0 ? 0 : errno;
}

// One step of a walk: `name` beneath `at`, made when missing and asked to.
// `follow`: the name may be a link (a nested root, taken as given).
Result<Descriptor> step(int at, const std::string& name, Missing missing, std::optional<mode_t> mode,
                        bool last, bool follow = false) {
  auto open_it = [&] {
    return follow ? ::openat(at, name.c_str(), kFolderFlags | O_CLOEXEC) : open_beneath(at, name, kFolderFlags);
  };
  int fd = open_it();
  if (fd >= 0) return Descriptor(fd);
  int failed = errno;
  if (failed == ENOENT && missing == Missing::make) {
    const bool made = ::mkdirat(at, name.c_str(), mode ? (*mode & 07777) : 0777) == 0;
    if (!made && errno != EEXIST) return os_error(errno);
    fd = open_it();
    failed = fd < 0 ? errno : 0;
    if (fd >= 0) {
      Descriptor opened(fd);
      if (made && mode) {
        if (const int refused = set_exact_mode(at, name, *mode); refused != 0) return os_error(refused);
      }
      return opened;
    }
  }
  // As the system says of a whole path: a file where the folder itself
  // belongs exists already, one where a folder above it belongs is no
  // folder.
  if (failed == ENOTDIR && missing == Missing::make && last) failed = EEXIST;
  return os_error(failed);
}

// The old make of a folder and its parents by path, links followed: for
// paths below no guarded root, and for a root itself.
int make_folders_as_given(const Path& path, std::optional<mode_t> mode) {
  Path folder = path;
  while (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  if (folder.empty()) return 0;  // the current folder
  // Created with the requested mode at once, so a private folder is never
  // open to others for a moment; chmod then sets it exactly past the umask.
  const mode_t create_mode = mode ? (*mode & 07777) : 0777;
  if (::mkdir(folder.c_str(), create_mode) == 0) {
    if (mode && ::chmod(folder.c_str(), *mode) != 0) return errno;
    return 0;
  }
  if (errno == EEXIST) return is_folder(folder) ? 0 : EEXIST;
  if (errno != ENOENT) return errno;
  const Path parent = folder.parent_path();
  if (parent == folder) return ENOENT;
  if (const int above = make_folders_as_given(parent, std::nullopt); above != 0) {
    return above == EEXIST ? ENOTDIR : above;
  }
  if (::mkdir(folder.c_str(), create_mode) != 0) {
    if (errno == EEXIST && is_folder(folder)) return 0;  // made meanwhile
    return errno;
  }
  if (mode && ::chmod(folder.c_str(), *mode) != 0) return errno;
  return 0;
}

Result<Descriptor> open_as_given(const Path& folder, Missing missing, std::optional<mode_t> mode) {
  if (missing == Missing::make) {
    if (const int failed = make_folders_as_given(folder, mode); failed != 0) return os_error(failed);
  }
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), kFolderFlags | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  return Descriptor(fd);
}

std::string joined(const std::vector<std::string>& names, std::size_t from) {
  std::string path;
  for (std::size_t i = from; i < names.size(); ++i) path += (i > from ? "/" : "") + names[i];
  return path;
}

}  // namespace

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

GuardedRoot& GuardedRoot::operator=(GuardedRoot&& other) noexcept {
  if (this != &other) {
    GuardedRoot dropped(std::move(*this));
    ids_ = std::move(other.ids_);
    other.ids_.clear();
  }
  return *this;
}

GuardedRoot::~GuardedRoot() {
  if (ids_.empty()) return;
  Registry& roots = registry();
  std::unique_lock lock(roots.mutex);
  std::erase_if(roots.roots, [this](const Registered& entry) {
    return std::find(ids_.begin(), ids_.end(), entry.id) != ids_.end();
  });
}

GuardedRoot guard_beneath(const Path& root, std::string_view nested) {
  std::vector<Path> spellings{normal_form(root)};
  if (Result<Path> canonical = real_path(root); canonical && *canonical != spellings.front()) {
    spellings.push_back(*canonical);
  }
  GuardedRoot guard;
  Registry& roots = registry();
  std::unique_lock lock(roots.mutex);
  for (Path& spelling : spellings) {
    const std::uint64_t id = roots.next_id++;
    roots.roots.push_back(Registered{id, std::move(spelling), std::string(nested)});
    guard.ids_.push_back(id);
  }
  return guard;
}

bool is_guarded(const Path& path) {
  std::optional<Match> match = find_root(normal_form(path));
  return match && !match->names.empty();
}

bool holds_nul(const Path& path) { return path.native().find('\0') != std::string::npos; }

Result<Descriptor> open_folder(const Path& folder, Missing missing, std::optional<mode_t> mode) {
  if (holds_nul(folder)) return fail(std::string(kNulInPath));
  std::optional<Match> match = find_root(normal_form(folder));
  if (!match) return open_as_given(folder, missing, mode);
  const std::vector<std::string>& names = match->names;
  Result<Descriptor> at = open_as_given(match->root, missing, names.empty() ? mode : std::nullopt);
  if (!at || names.empty()) return at;
  std::size_t next = 0;
  if (!match->nested.empty() && names.size() >= 2 && names[0] == match->nested) {
    at = step(at->fd(), names[0], missing, std::nullopt, false);
    if (!at) return at;
    at = step(at->fd(), names[1], missing, names.size() == 2 ? mode : std::nullopt, names.size() == 2, true);
    if (!at) return at;
    next = 2;
  }
  if (next == names.size()) return at;
  if (missing == Missing::fail && kernel_in_use()) {
    // The kernel walks the rest in one call.
    const int fd = open_beneath(at->fd(), joined(names, next), kFolderFlags);
    if (fd >= 0) return Descriptor(fd);
    if (errno != ENOSYS) return os_error(errno);
  }
  for (std::size_t i = next; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    at = step(at->fd(), names[i], missing, last ? mode : std::nullopt, last);
    if (!at) return at;
  }
  return at;
}

Result<Placed> place(const Path& path, Missing missing) {
  if (holds_nul(path)) return fail(std::string(kNulInPath));
  Path named = path;
  while (!named.has_filename() && named.has_relative_path()) named = named.parent_path();
  std::string name = named.filename().string();
  if (name.empty() || name == "." || name == "..") return os_error(EINVAL);
  Result<Descriptor> folder = open_folder(named.parent_path(), missing);
  if (!folder) return std::move(folder).error();
  return Placed{std::move(*folder), std::move(name)};
}

void use_resolver(Resolver resolver) { chosen_resolver.store(resolver); }

Resolver resolver_in_use() { return kernel_in_use() ? Resolver::kernel : Resolver::names; }

}  // namespace sorvani::fs
