#include "studio/seed/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "base/fs/fs.h"

namespace sorvani::studio::detail {
namespace {

// A name of its own for each write, so that two seeds of the same target
// never share a temporary file; the loser of the race gets "File exists".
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
  if (error_number != EINVAL && error_number != ENOSYS) return fs::os_error(error_number);
  if (::link(from.c_str(), to.c_str()) != 0) return fs::os_error(errno);
  ::unlink(from.c_str());
  return ok_status();
}

}  // namespace

Status write_new_file(const std::filesystem::path& target, std::string_view bytes) {
  struct stat info {};
  if (::lstat(target.c_str(), &info) == 0) return fs::os_error(EEXIST);
  const std::filesystem::path temporary = temporary_beside(target);
  // The atomic write leaves the bytes flushed to disk under the temporary
  // name; only the final move differs from it.
  Status written = fs::write_file_atomic(temporary, bytes);
  if (written) written = move_without_replacing(temporary, target);
  ::unlink(temporary.c_str());  // gone already after a successful move
  if (written) sync_folder(target.parent_path());
  return written;
}

}  // namespace sorvani::studio::detail
