#pragma once
// The check every subcommand that writes a project runs first: when a
// running studio has that project open, the subcommand is refused with a
// message naming the studio, instead of writing under it and losing one
// side's changes. A studio is found by the hold it keeps beside the project
// (studio/home/project_hold.h), whatever its home, and also as the studio
// serving the subcommand's own home.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/startup/instance.h"
#include "base/error/error.h"

namespace sorvani::app {

// The running studio of a home and the project it has open.
struct HoldingStudio {
  Instance instance;
  std::string project;  // the open project's folder name
};

// The studio holding `project_dir` beside it (its process from the hold,
// its port from the instance record of the home the hold names), else the
// studio recorded in `home`'s instance record when it answers and has
// `project_dir` open; none otherwise (no hold or one nobody keeps, and no
// record, a record that does not read, a studio that is gone, another
// project or none open). The open project is the one the studio itself
// reports; a studio whose reply does not name it is taken to have its last
// project open.
std::optional<HoldingStudio> studio_holding(const std::filesystem::path& home,
                                            const std::filesystem::path& project_dir);

// The refusal of `command` while `holder` has its project open.
std::string held_project_message(std::string_view command, const HoldingStudio& holder);

// Ok, or the refusal of `command` when a running studio holds the project.
Status refuse_while_studio_holds(const std::filesystem::path& home,
                                 const std::filesystem::path& project_dir,
                                 std::string_view command);

}  // namespace sorvani::app
