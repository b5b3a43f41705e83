/*
 * Finds out whether a running studio has a project open and turns that into a refusal. The hold
 * beside the project is looked at first; only without one is the studio recorded in the given home
 * asked over HTTP which project it has open. The answer travels as a HoldingStudio into the
 * message, and finding no holder lets the subcommand go on.
 */
#include "app/startup/held_project.h"

#include <fmt/format.h>

#include "app/startup/project.h"
#include "base/fs/fs.h"
#include "base/json/value.h"
#include "daw/project/folders.h"
#include "studio/home/home.h"
#include "studio/home/project_hold.h"

namespace sorvani::app {
namespace {

using Path = std::filesystem::path;

// The project the studio is most likely to have open when its reply does
// not say: the one it opens at start.
std::optional<std::string> last_project(const Path& home) {
  // A file that cannot be read counts as an empty name, so the choice falls to the first listed
  // project.
  auto remembered = fs::read_own_file(home::last_project_path(home), 64 * 1024);
  const std::string name = choose_project_name(
      remembered ? std::string_view(*remembered) : std::string_view(),
      project::list_projects(home::projects_dir(home)));
  if (name.empty()) return std::nullopt;
  return name;
}

// The open project's name from the info reply: none when the studio has
// nothing open.
std::optional<std::string> open_project_of(const std::string& info, const Path& home) {
  auto reply = json::parse_value(info);
  const json::Value* project = reply ? reply.value().find("project") : nullptr;
  // A reply that does not parse and one without the member both fall back to the remembered
  // project. A member that is not a string, such as null, means nothing is open.
  if (!project) return last_project(home);
  if (project->kind() != json::Value::Kind::String) return std::nullopt;
  return project->as_string();
}

// Compares resolved paths, so a relative or symlinked spelling of the same folder still matches. A
// path that does not resolve matches nothing.
bool same_folder(const Path& a, const Path& b) {
  auto real_a = fs::real_path(a);
  auto real_b = fs::real_path(b);
  return real_a && real_b && *real_a == *real_b;
}

// The studio keeping the hold beside the project, named by the folder
// the hold is in.
std::optional<HoldingStudio> holder_beside(const Path& project_dir) {
  std::optional<home::ProjectHolder> holder = home::project_holder(project_dir);
  if (!holder) return std::nullopt;
  // The process id comes from the hold; the instance record adds only the port, and the token
  // stays empty.
  Instance instance{0, "", holder->pid};
  if (!holder->home.empty()) {
    if (auto record = instance_store().load(home::instance_record_path(holder->home))) {
      instance.port = record->port;
    }
  }
  // Resolving first gives "." its folder's real name; an unresolvable path keeps the name it was
  // given with.
  auto real = fs::real_path(project_dir);
  return HoldingStudio{instance, (real ? *real : project_dir).filename().string()};
}

}  // namespace

std::optional<HoldingStudio> studio_holding(const Path& home, const Path& project_dir) {
  if (auto beside = holder_beside(project_dir)) return beside;
  auto record = instance_store().load(home::instance_record_path(home));
  if (!record) return std::nullopt;
  auto info = studio_info(record->port, record->token);
  if (!info) return std::nullopt;
  std::optional<std::string> open = open_project_of(*info, home);
  if (!open || !same_folder(home::projects_dir(home) / *open, project_dir)) return std::nullopt;
  return HoldingStudio{std::move(record).value(), std::move(*open)};
}

std::string held_project_message(std::string_view command, const HoldingStudio& holder) {
  return fmt::format(
      "Sorvani Studio (process {}, http://127.0.0.1:{}/) has the project \"{}\" open; sorvani {} would "
      "write under it and one side's changes would be lost. Quit the studio first, or make "
      "the change in it.",
      holder.instance.pid, holder.instance.port, holder.project, command);
}

Status refuse_while_studio_holds(const Path& home, const Path& project_dir,
                                 std::string_view command) {
  if (auto holder = studio_holding(home, project_dir)) {
    return Error(held_project_message(command, *holder));
  }
  return ok_status();
}

}  // namespace sorvani::app
