/*
 * Decides which folder is the studio home and names the paths inside it. The environment is read
 * once into a HomeEnvironment, and the lookup works from that value: SORVANI_HOME first, the
 * Documents folder next, a relative folder name last. The lookup reads at most one file,
 * user-dirs.dirs, and creates nothing; create_home_folders is the step that writes to disk. The
 * path functions build on one another, so changing state_dir moves the files named under it.
 */
#include "studio/home/home.h"

#include <cstdlib>
#include <fstream>
#include <string_view>

#include "base/fs/fs.h"
#include "base/text/text.h"

namespace sorvani::home {
namespace {

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// An empty variable counts as unset. Callers also rely on this test before they call front() on
// the value.
bool present(const std::optional<std::string>& value) {
  return value.has_value() && !value->empty();
}

// The value of one `KEY="value"` line of user-dirs.dirs, with its escapes
// undone and a leading $HOME expanded. Nothing when the line is another key
// or the value is neither absolute nor under $HOME.
std::optional<Path> user_dirs_value(std::string_view line, std::string_view key,
                                    const std::string& home) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (line.substr(0, key.size()) != key) return std::nullopt;
  line.remove_prefix(key.size());
  // The '=' must follow the key at once, which turns away longer names such as
  // XDG_DOCUMENTS_DIR_OLD that pass the prefix test.
  if (line.size() < 3 || line[0] != '=' || line[1] != '"') return std::nullopt;
  line.remove_prefix(2);
  std::string value;
  bool closed = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      value.push_back(line[++i]);
    } else if (c == '"') {
      closed = true;
      break;
    } else {
      value.push_back(c);
    }
  }
  if (!closed) return std::nullopt;
  constexpr std::string_view kHomeVar = "$HOME";
  if (std::string_view(value).substr(0, kHomeVar.size()) == kHomeVar) {
    std::string rest = value.substr(kHomeVar.size());
    if (!rest.empty() && rest.front() != '/') return std::nullopt;  // "$HOMEx"
    // Joined as strings, because Path's / would drop the home before an absolute right side. With
    // home "/home/u", "$HOME/Docs" gives "/home/u/Docs" and a bare "$HOME" gives "/home/u".
    return Path(home + rest);
  }
  if (!value.empty() && value.front() == '/') return Path(value);
  return std::nullopt;
}

// env.home must be set: it is dereferenced unchecked here, and documents_dir tests it before
// calling.
std::optional<Path> documents_from_user_dirs(const HomeEnvironment& env) {
  Path config = present(env.xdg_config_home) && env.xdg_config_home->front() == '/'
                    ? Path(*env.xdg_config_home)
                    : Path(*env.home) / ".config";
  std::ifstream file(config / "user-dirs.dirs");
  if (!file) return std::nullopt;
  std::optional<Path> found;
  std::string line;
  while (std::getline(file, line)) {
    // The file is sourced by shells, so a later line wins.
    if (auto value = user_dirs_value(line, "XDG_DOCUMENTS_DIR", *env.home)) found = value;
  }
  return found;
}

}  // namespace

HomeEnvironment home_environment_from_process() {
  // The values follow the order of HomeEnvironment's fields; all four share one type, so a swap
  // would still compile.
  return HomeEnvironment{env_value("SORVANI_HOME"), env_value("XDG_DOCUMENTS_DIR"),
                         env_value("XDG_CONFIG_HOME"), env_value("HOME")};
}

std::optional<Path> documents_dir(const HomeEnvironment& env) {
  // Tested first, so without HOME even an absolute XDG_DOCUMENTS_DIR is not used.
  if (!present(env.home)) return std::nullopt;
  if (present(env.xdg_documents_dir) && env.xdg_documents_dir->front() == '/') {
    return Path(*env.xdg_documents_dir);
  }
  if (auto from_file = documents_from_user_dirs(env)) return from_file;
  return Path(*env.home) / "Documents";
}

Path studio_home_dir(const HomeEnvironment& env) {
  // Asks only whether the variable is set, not present(): an empty SORVANI_HOME gives an empty
  // path, and joined paths then become relative, such as "projects".
  if (env.sorvani_home && text::is_valid_utf8(*env.sorvani_home)) return Path(*env.sorvani_home);
  if (auto documents = documents_dir(env)) return *documents / kHomeFolderName;
  return Path(kHomeFolderName);
}

Path studio_home_dir() { return studio_home_dir(home_environment_from_process()); }

Path choose_studio_home(const std::optional<Path>& home_option) {
  return home_option ? *home_option : studio_home_dir();
}

Status create_home_folders(const Path& home) {
  // Making projects first also makes the home itself, through the call that asks for no special
  // mode.
  if (Status made = fs::create_folders(projects_dir(home)); !made) return made;
  return fs::create_folders(state_dir(home), 0700);
}

Path projects_dir(const Path& home) { return home / "projects"; }
Path sets_dir(const Path& home) { return home / "sets"; }
Path last_set_path(const Path& home) { return sets_dir(home) / ".last"; }
Path keys_env_path(const Path& home) { return home / "keys.env"; }
Path state_dir(const Path& home) { return home / ".sorvani"; }
Path studio_log_path(const Path& home) { return state_dir(home) / "studio.log"; }
Path studio_prev_log_path(const Path& home) { return state_dir(home) / "studio.prev.log"; }
Path instance_record_path(const Path& home) { return state_dir(home) / "studio.json"; }
Path last_project_path(const Path& home) { return state_dir(home) / "last_project"; }
Path runtime_record_path(const Path& home) { return state_dir(home) / "runtime.json"; }
Path midi_settings_path(const Path& home) { return state_dir(home) / "midi.json"; }
Path p2p_key_path(const Path& home) { return state_dir(home) / "p2p.key"; }

}  // namespace sorvani::home
