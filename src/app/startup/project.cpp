/*
 * Picks the project a studio run opens and loads projects through the checked loader. The choice
 * starts from the listed folders, seeds a first project when there are none, then prefers the
 * remembered name over the first in the list.
 */
#include "app/startup/project.h"

#include <algorithm>
#include <cstdio>

#include "daw/project/folders.h"
#include "base/fs/fs.h"
#include "daw/project/session_file.h"
#include "daw/project/session_store.h"
#include "daw/project/validate.h"
#include "studio/home/home.h"
#include "studio/seed/seed.h"

namespace sorvani::app {

namespace {

// Returns a view into the caller's text, which must outlive it; text of blanks alone becomes
// empty.
std::string_view trim_white_space(std::string_view text) {
  const auto blank = [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

void print_problem(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

Result<project::Project> load_project(const std::filesystem::path& dir) {
  return project::load_checked_project(dir);
}

std::string choose_project_name(std::string_view remembered,
                                const std::vector<std::string>& listed) {
  // A file holding "song" and a line break matches the folder "song"; the comparison is
  // case-sensitive, so "Song" does not.
  const std::string_view wanted = trim_white_space(remembered);
  for (const auto& name : listed) {
    if (name == wanted) return name;
  }
  return listed.empty() ? std::string() : listed.front();
}

std::string find_project_to_open(const std::filesystem::path& home) {
  const auto projects = home::projects_dir(home);
  // A failed seed does not stop the start. The projects are listed again below so that a new seed
  // is found; if there is still none, the returned name is empty.
  if (project::list_projects(projects).empty()) {
    auto seeded = seed::seed_first_project(projects);
    if (!seeded) {
      print_problem("  could not seed a first project: " + seeded.error().message + "\n");
    }
  }
  // Only a regular file is read: a FIFO under its name would hold up the
  // start until someone wrote to it.
  auto remembered = fs::read_own_file(home::last_project_path(home), 64 * 1024);
  return choose_project_name(remembered ? std::string_view(*remembered) : std::string_view(),
                             project::list_projects(projects));
}

}  // namespace sorvani::app
