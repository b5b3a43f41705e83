#pragma once
// A running studio's hold on the project it has open, kept beside the
// project whatever the studio's home: an advisory lock on
// <project>/.sorvani/open.lock, taken when the studio opens the project and
// let go when it opens another or ends (the system lets go of it with the
// process, however the process ends). The file names the holder: its
// process and its home, whose instance record gives its address. A
// subcommand that writes a project asks here before it writes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error/error.h"
#include "base/json/record.h"

namespace sorvani::home {

// <project>/.sorvani/open.lock
std::filesystem::path project_lock_path(const std::filesystem::path& project_dir);

// Who holds a project: {"pid":123,"home":"/path"} in the file.
struct ProjectHolder {
  std::uint32_t pid = 0;
  std::string home;  // empty when the file does not say
};

// The lock while it lives; moving it moves the lock.
class ProjectHold {
 public:
  ProjectHold() = default;
  explicit ProjectHold(int fd) : fd_(fd) {}
  ProjectHold(ProjectHold&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ProjectHold& operator=(ProjectHold&& other) noexcept;
  ProjectHold(const ProjectHold&) = delete;
  ProjectHold& operator=(const ProjectHold&) = delete;
  ~ProjectHold();

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Takes the hold for this process and writes its pid and `home` into the
// file. Refused (conflict) when another process holds the project; fails
// when the file cannot be made.
Result<ProjectHold> hold_project(const std::filesystem::path& project_dir,
                                 const std::filesystem::path& home);

// The process holding the project; none when nobody does (no file, or a
// lock nobody holds: the studio that wrote it has gone).
std::optional<ProjectHolder> project_holder(const std::filesystem::path& project_dir);

// <home>/.sorvani/home.lock
std::filesystem::path home_lock_path(const std::filesystem::path& home);

// Takes the home for this process, its pid and the home written into the
// file. Refused (conflict) while another process holds it.
Result<ProjectHold> hold_home(const std::filesystem::path& home);

// The process holding the home; none when nobody does.
std::optional<ProjectHolder> home_holder(const std::filesystem::path& home);

}  // namespace sorvani::home

namespace sorvani::json {

template <>
struct Record<home::ProjectHolder> {
  static constexpr std::string_view name = "ProjectHolder";
  static constexpr auto fields = Fields{
      field("pid", &home::ProjectHolder::pid),
      field("home", &home::ProjectHolder::home),
  };
};

}  // namespace sorvani::json
