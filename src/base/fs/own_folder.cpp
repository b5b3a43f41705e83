#include "base/fs/own_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <cerrno>
#include <string>

#include "base/fs/beneath.h"
#include "base/fs/fs.h"

namespace sorvani::fs {
namespace {

using Path = std::filesystem::path;

int open_folder_at(int parent, const char* name) {
  return ::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool is_link_at(int parent, const char* name) {
  struct stat info {};
  return ::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

Result<Path> own_folder(const Path& root, const Path& relative, WhenMissing missing) {
  // The root is reached as every write reaches it: beneath the project or
  // home that holds it, without links.
  Result<Descriptor> opened = open_folder(root, missing == WhenMissing::make ? Missing::make : Missing::fail);
  if (!opened) {
    if (missing == WhenMissing::skip && opened.error().message == os_error_text(ENOENT)) {
      return fail(ErrorKind::not_found, "no folder");
    }
    return save_failure({}, root, std::move(opened).error(), FileUse::write);
  }
  Descriptor at = std::move(*opened);
  Path reached = root;
  for (const Path& part : relative) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    reached /= part;
    int next = open_folder_at(at.fd(), name.c_str());
    int failed = next < 0 ? errno : 0;
    bool replaced = false;
    if (next < 0 && is_link_at(at.fd(), name.c_str())) {
      // Only the link goes; what it points at is not the studio's.
      if (::unlinkat(at.fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
        return save_failure({}, reached, os_error(errno), FileUse::write);
      }
      spdlog::warn("{} was a link; the studio keeps a folder of its own there and made one in its place",
                   display(reached));
      failed = ENOENT;
      replaced = true;
    }
    if (next < 0 && failed == ENOENT) {
      if (missing == WhenMissing::skip && !replaced) return fail(ErrorKind::not_found, "no folder");
      if (::mkdirat(at.fd(), name.c_str(), 0777) != 0 && errno != EEXIST) {
        return save_failure({}, reached, os_error(errno), FileUse::write);
      }
      next = open_folder_at(at.fd(), name.c_str());
      failed = next < 0 ? errno : 0;
    }
    if (next < 0) {
      // A file, a FIFO or a link made meanwhile under the folder's name.
      return save_failure({}, reached, os_error(failed == ELOOP ? ENOTDIR : failed), FileUse::write);
    }
    at = Descriptor(next);
  }
  return reached;
}

}  // namespace sorvani::fs
