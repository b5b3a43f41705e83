#include "support/temp_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

namespace sorvani::testing {
namespace {

namespace stdfs = std::filesystem;

void give_owner_all_rights(const stdfs::path& folder) {
  std::error_code ignored;
  stdfs::permissions(folder, stdfs::perms::owner_all, stdfs::perm_options::add, ignored);
}

}  // namespace

TempFolder::TempFolder() {
  std::string pattern = (stdfs::temp_directory_path() / "sorvani-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot make a temporary folder");
  }
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Folders a test made unreadable or read-only must be opened up again
  // before what is inside them can be removed; the walk reaches a folder's
  // contents only after the folder itself has been opened up.
  give_owner_all_rights(path_);
  for (auto it = stdfs::recursive_directory_iterator(path_, ignored);
       it != stdfs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) give_owner_all_rights(it->path());
  }
  stdfs::remove_all(path_, ignored);
}

}  // namespace sorvani::testing
