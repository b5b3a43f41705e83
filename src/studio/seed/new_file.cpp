#include "studio/seed/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace sorvani::studio::detail {
namespace {

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return ok_status();
}

std::filesystem::path temporary_beside(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  std::string name = "." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                     std::to_string(counter.fetch_add(1));
  return target.parent_path() / name;
}

void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Moves `from` to `to` unless `to` exists. File systems without the
// no-replace rename get a hard link instead, which refuses an existing
// target as well.
Status move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return ok_status();
  }
  int error_number = errno;
  if (error_number != EINVAL && error_number != ENOSYS) return os_error(error_number);
  if (::link(from.c_str(), to.c_str()) != 0) return os_error(errno);
  ::unlink(from.c_str());
  return ok_status();
}

}  // namespace

Error os_error(int error_number) {
  char buffer[256];
  const char* text = ::strerror_r(error_number, buffer, sizeof buffer);
  return Error(std::string(text) + " (os error " + std::to_string(error_number) + ")");
}

Status write_new_file(const std::filesystem::path& target, std::string_view bytes) {
  struct stat info {};
  if (::lstat(target.c_str(), &info) == 0) return os_error(EEXIST);
  const std::filesystem::path temporary = temporary_beside(target);
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return os_error(errno);
  Status written = write_all(fd, bytes);
  if (written && ::fsync(fd) != 0) written = os_error(errno);
  if (::close(fd) != 0 && written) written = os_error(errno);
  if (written) written = move_without_replacing(temporary, target);
  ::unlink(temporary.c_str());  // gone already after a successful move
  if (written) sync_folder(target.parent_path());
  return written;
}

Status create_folder_all(const std::filesystem::path& folder) {
  if (folder.empty()) return ok_status();
  if (::mkdir(folder.c_str(), 0777) == 0) return ok_status();
  int error_number = errno;
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return ok_status();
  if (error_number != ENOENT) return os_error(error_number);
  std::filesystem::path parent = folder.parent_path();
  if (parent.empty() || parent == folder) return os_error(error_number);
  if (Status made = create_folder_all(parent); !made) return made;
  if (::mkdir(folder.c_str(), 0777) == 0) return ok_status();
  error_number = errno;
  if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return ok_status();
  return os_error(error_number);
}

}  // namespace sorvani::studio::detail
