/*
 * Checks where the studio's home folder is placed, how its folders are created and what paths lie
 * inside it. Most placement cases pass the environment in as a value, so they do not depend on the
 * machine's own settings; one test sets the real variable to cover the choice between option and
 * environment. The creation tests work on disk below a temporary folder, while the path names are
 * compared as text and need no folder to exist.
 */
#include "studio/home/home.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/files.h"
#include "support/in_the_way.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::home {
namespace {

using testing::TempFolder;
using testing::write_text;

struct HomeCase {
  const char* name;
  // In order: the SORVANI_HOME value, the documents folder variable, the config folder that holds
  // user-dirs.dirs, and HOME. An unset variable is nullopt, which is not the same as an empty one.
  HomeEnvironment env;
  std::string user_dirs;  // content of <home>/.config/user-dirs.dirs, if any
  std::string expected;   // "{home}" stands for the HOME of the case
};

TEST(StudioHomeDir, FollowsSorvaniHomeThenDocumentsThenRelativeFallback) {
  TempFolder temp;
  const std::string home = temp.path().string();
  // Runs from the strongest source to the weakest. An empty SORVANI_HOME still counts as set and
  // gives an empty path, while one that is not valid UTF-8 is passed over. Without a HOME, or with
  // an empty one, the result is the relative "Sorvani Studio", even when the documents variable
  // holds an absolute path.
  const std::vector<HomeCase> cases = {
      {"sorvani home wins", {"/data/studio", "/docs", std::nullopt, home}, "", "/data/studio"},
      {"sorvani home kept as written",
       {"rel/../x", std::nullopt, std::nullopt, home},
       "",
       "rel/../x"},
      {"empty sorvani home", {"", std::nullopt, std::nullopt, home}, "", ""},
      {"invalid utf-8 ignored",
       {"/bad\xff", std::nullopt, std::nullopt, home},
       "",
       "{home}/Documents/Sorvani Studio"},
      {"xdg variable",
       {std::nullopt, "/mnt/docs", std::nullopt, home},
       "",
       "/mnt/docs/Sorvani Studio"},
      {"relative xdg variable ignored",
       {std::nullopt, "docs", std::nullopt, home},
       "",
       "{home}/Documents/Sorvani Studio"},
      {"user-dirs under home",
       {std::nullopt, std::nullopt, std::nullopt, home},
       "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
       "{home}/Dokumente/Sorvani Studio"},
      {"user-dirs absolute, last line wins",
       {std::nullopt, std::nullopt, std::nullopt, home},
       "XDG_DOCUMENTS_DIR=\"/first\"\nXDG_DOCUMENTS_DIR=\"/srv/my docs\"\n",
       "/srv/my docs/Sorvani Studio"},
      {"user-dirs with unusable value",
       {std::nullopt, std::nullopt, std::nullopt, home},
       "XDG_DOCUMENTS_DIR=\"Documents\"\n",
       "{home}/Documents/Sorvani Studio"},
      {"home documents",
       {std::nullopt, std::nullopt, std::nullopt, home},
       "",
       "{home}/Documents/Sorvani Studio"},
      {"no profile at all",
       {std::nullopt, "/mnt/docs", std::nullopt, std::nullopt},
       "",
       "Sorvani Studio"},
      {"empty profile", {std::nullopt, std::nullopt, std::nullopt, ""}, "", "Sorvani Studio"},
  };
  for (const HomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one HOME, so a user-dirs.dirs left by an earlier case would decide the
    // result of the next.
    std::filesystem::remove_all(temp.path() / ".config");
    if (!c.user_dirs.empty()) write_text(temp.path() / ".config" / "user-dirs.dirs", c.user_dirs);
    std::string expected = c.expected;
    // Replaces the 6 characters of "{home}" where they first occur: with a HOME of /tmp/a,
    // "{home}/Dokumente/Sorvani Studio" becomes "/tmp/a/Dokumente/Sorvani Studio".
    if (auto at = expected.find("{home}"); at != std::string::npos) expected.replace(at, 6, home);
    EXPECT_EQ(studio_home_dir(c.env).string(), expected);
  }
}

TEST(StudioHomeDir, ReadsUserDirsFromXdgConfigHome) {
  TempFolder temp;
  write_text(temp.path() / "cfg" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
  // The config folder and HOME differ here, which shows that the file is read from the first while
  // "$HOME" inside it expands to the second. /home/u need not exist.
  HomeEnvironment env{std::nullopt, std::nullopt, (temp.path() / "cfg").string(), "/home/u"};
  EXPECT_EQ(studio_home_dir(env), std::filesystem::path("/home/u/Papers/Sorvani Studio"));
}

TEST(StudioHomeDir, HomeOptionWinsOverEnvironment) {
  ::setenv("SORVANI_HOME", "/from/env", 1);
  // The variable is set during this call too, so the result proves precedence and not just a lack
  // of alternatives.
  EXPECT_EQ(choose_studio_home(std::filesystem::path("/from/arg")),
            std::filesystem::path("/from/arg"));
  EXPECT_EQ(choose_studio_home(std::nullopt), std::filesystem::path("/from/env"));
  ::unsetenv("SORVANI_HOME");
}

// Keeps the permission, set-id and sticky bits and drops the file type, so a folder with st_mode
// 040700 gives 0700.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(CreateHomeFolders, MakesProjectsAndPrivateStateFolder) {
  TempFolder temp;
  // "deep" does not exist yet, so the missing parent has to be made as well.
  const auto home = temp.path() / "deep" / "Sorvani Studio";
  ::umask(022);
  ASSERT_TRUE(create_home_folders(home).ok());
  EXPECT_TRUE(std::filesystem::is_directory(home / "projects"));
  // The umask of 022 takes away only write access for group and others, so a folder made with
  // default permissions would show 0755 here. Getting 0700 means the folder was restricted on
  // purpose.
  EXPECT_EQ(mode_of(home / ".sorvani"), 0700u);
  // A second run finds everything in place.
  EXPECT_TRUE(create_home_folders(home).ok());
}

// GTEST_SKIP returns from this function only. The caller has to ask IsSkipped() and return by
// itself, or its body would go on.
void skip_as_root() {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
}

// The home is made at "home" below a temporary folder, where "in the way"
// stands (see support/in_the_way.h), or in a folder the user may not write
// ("locked", skipped as root, whom permissions do not stop). refused: the
// system's error.
SORVANI_TEXT_CASES(CreateHomeFoldersRefused, "tests/studio/home/cases/create_refused",
                   [](const testing::TextCase& c) -> testing::Outputs {
                     TempFolder temp;
                     const auto home = temp.path() / c.lines("home").at(0);
                     // The obstacle has to stand before the home is made, since it is what the
                     // creation runs into.
                     if (c.find("in the way")) testing::put_in_the_way(temp.path(), c.lines("in the way").at(0));
                     if (c.find("locked")) {
                       skip_as_root();
                       if (::testing::Test::IsSkipped()) return {};
                       const auto locked = temp.path() / c.lines("locked").at(0);
                       // Created first and then set to 0500, which lets the owner list and enter
                       // the folder but not create anything in it.
                       std::filesystem::create_directory(locked);
                       ::chmod(locked.c_str(), 0500);
                     }
                     const Status made = create_home_folders(home);
                     // An unexpected success yields "made", which then shows up in the comparison
                     // with the case's expected text.
                     return {{"refused", (made.ok() ? "made" : made.error().message) + "\n"}};
                   });

TEST(HomePaths, NameEveryFileOfTheHome) {
  const std::filesystem::path home = "/h";
  const std::vector<std::pair<std::filesystem::path, const char*>> cases = {
      {projects_dir(home), "/h/projects"},
      {sets_dir(home), "/h/sets"},
      {last_set_path(home), "/h/sets/.last"},
      {keys_env_path(home), "/h/keys.env"},
      {state_dir(home), "/h/.sorvani"},
      {studio_log_path(home), "/h/.sorvani/studio.log"},
      {studio_prev_log_path(home), "/h/.sorvani/studio.prev.log"},
      {instance_record_path(home), "/h/.sorvani/studio.json"},
      {last_project_path(home), "/h/.sorvani/last_project"},
      {runtime_record_path(home), "/h/.sorvani/runtime.json"},
      {midi_settings_path(home), "/h/.sorvani/midi.json"},
      {p2p_key_path(home), "/h/.sorvani/p2p.key"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(path.string(), expected);
  // The empty home (SORVANI_HOME="") puts the state folder in the current folder.
  EXPECT_EQ(instance_record_path("").string(), ".sorvani/studio.json");
}

}  // namespace
}  // namespace sorvani::home
