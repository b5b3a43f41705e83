#include "studio/home/project_hold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/fs/fs.h"

namespace sorvani::home {
namespace {

using Path = std::filesystem::path;

// Large enough for any pid and home path the file holds.
constexpr std::size_t kHolderTextLimit = 64 * 1024;

ProjectHolder read_holder(int fd) {
  std::string text(kHolderTextLimit, '\0');
  const ssize_t got = ::pread(fd, text.data(), text.size(), 0);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  // Caught between the holder's lock and its write, or written by another
  // build: still held, by a process the file cannot name.
  auto read = json::read_json_text<ProjectHolder>(text);
  return read ? std::move(read).value() : ProjectHolder{};
}

// The project's lock refused by the system: named, with what to do.
Error lock_failure(const Path& lock, int error_number) {
  return fs::save_failure({}, lock, fs::os_error(error_number), fs::FileUse::write);
}

}  // namespace

Path project_lock_path(const Path& project_dir) { return project_dir / ".sorvani" / "open.lock"; }

ProjectHold& ProjectHold::operator=(ProjectHold&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

ProjectHold::~ProjectHold() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Takes the lock file for this process and writes `holder` into it.
// Refused with `taken` (conflict) when another process holds it.
Result<ProjectHold> hold_lock_file(const Path& lock, const ProjectHolder& holder,
                                   std::string_view taken) {
  // Made and opened beneath the project or home, never through a link or
  // a FIFO left under a name; the child processes the studio starts do not
  // inherit it.
  (void)fs::create_folders(lock.parent_path());
  Result<fs::Descriptor> opened = fs::open_file(lock, O_RDWR | O_CREAT | O_NONBLOCK, 0600);
  if (!opened) return fs::save_failure({}, lock, std::move(opened).error(), fs::FileUse::write);
  const int fd = opened->release();
  ProjectHold hold(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return fs::save_failure({}, lock, Error(std::string(fs::kNotARegularFile)), fs::FileUse::write);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Error(ErrorKind::conflict, std::string(taken));
    return lock_failure(lock, errno);
  }
  const std::string text = json::write_json_compact(holder);
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    return lock_failure(lock, errno);
  }
  return hold;
}

std::optional<ProjectHolder> lock_file_holder(const Path& lock) {
  Result<fs::Descriptor> opened = fs::open_file(lock, O_RDONLY | O_NONBLOCK);
  if (!opened) return std::nullopt;
  const int fd = opened->release();
  const ProjectHold reading(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) return std::nullopt;  // nobody holds it
  if (errno != EWOULDBLOCK) return std::nullopt;
  return read_holder(fd);
}

ProjectHolder this_process(const Path& home) {
  return ProjectHolder{static_cast<std::uint32_t>(::getpid()), home.string()};
}

}  // namespace

Result<ProjectHold> hold_project(const Path& project_dir, const Path& home) {
  return hold_lock_file(project_lock_path(project_dir), this_process(home),
                        "another studio has the project open");
}

std::optional<ProjectHolder> project_holder(const Path& project_dir) {
  return lock_file_holder(project_lock_path(project_dir));
}

Path home_lock_path(const Path& home) { return home / ".sorvani" / "home.lock"; }

Result<ProjectHold> hold_home(const Path& home) {
  return hold_lock_file(home_lock_path(home), this_process(home), "another studio holds the home");
}

std::optional<ProjectHolder> home_holder(const Path& home) {
  return lock_file_holder(home_lock_path(home));
}

}  // namespace sorvani::home
