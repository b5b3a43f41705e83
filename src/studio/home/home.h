#pragma once
// The studio home: the one folder that holds the projects, the live sets and
// the hidden state folder `.sorvani`, and the names of the files in it.

#include <filesystem>
#include <optional>
#include <string>

#include "base/error/error.h"

namespace sorvani::home {

using Path = std::filesystem::path;

// The name of the home inside the user's Documents folder.
inline constexpr const char* kHomeFolderName = "Sorvani Studio";

// What the home lookup reads from the process environment. Kept apart so the
// lookup can be checked without touching the real environment.
struct HomeEnvironment {
  std::optional<std::string> sorvani_home;       // SORVANI_HOME
  std::optional<std::string> xdg_documents_dir;  // XDG_DOCUMENTS_DIR
  std::optional<std::string> xdg_config_home;    // XDG_CONFIG_HOME
  std::optional<std::string> home;               // HOME (the user's profile)
};

HomeEnvironment home_environment_from_process();

// The user's Documents folder: an absolute XDG_DOCUMENTS_DIR, else the
// XDG_DOCUMENTS_DIR line of `<config>/user-dirs.dirs` (config being
// XDG_CONFIG_HOME or `$HOME/.config`), else `$HOME/Documents`. Nothing when
// there is no HOME to anchor it.
std::optional<Path> documents_dir(const HomeEnvironment& env);

// The home used when the command line gives none: SORVANI_HOME exactly as
// written when it is set and valid UTF-8 (even when empty), else
// "Sorvani Studio" in Documents, else the relative "Sorvani Studio".
// Never fails.
Path studio_home_dir(const HomeEnvironment& env);
Path studio_home_dir();

// The `--home` value unchanged when given, else `studio_home_dir()`.
Path choose_studio_home(const std::optional<Path>& home_option);

// Creates `<home>/projects` and then `<home>/.sorvani`, each with any missing
// parents; the state folder, when created here, gets mode 0700 since it holds
// the token and keys. A failure is the system's error text
// ("Permission denied (os error 13)").
Status create_home_folders(const Path& home);

// Paths in the home. They only join names: no file is touched.
Path projects_dir(const Path& home);
Path sets_dir(const Path& home);
Path last_set_path(const Path& home);
Path keys_env_path(const Path& home);
Path state_dir(const Path& home);
Path studio_log_path(const Path& home);
Path studio_prev_log_path(const Path& home);
Path instance_record_path(const Path& home);
Path last_project_path(const Path& home);
Path runtime_record_path(const Path& home);
Path midi_settings_path(const Path& home);
Path p2p_key_path(const Path& home);

}  // namespace sorvani::home
