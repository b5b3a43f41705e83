#include "base/fs/fs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/files.h"
#include "support/temp_folder.h"

namespace sorvani::fs {
namespace {

using testing::TempFolder;
using testing::write_text;

std::string contents(const Path& path) {
  Result<std::string> bytes = read_file(path);
  return bytes ? *bytes : "<unreadable: " + bytes.error().message + ">";
}

mode_t mode_of(const Path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Restores the umask a test changed.
struct UmaskGuard {
  mode_t saved;
  explicit UmaskGuard(mode_t mask) : saved(::umask(mask)) {}
  ~UmaskGuard() { ::umask(saved); }
};

TEST(FsOsError, StrerrorTextWithNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(EISDIR), "Is a directory (os error 21)");
  EXPECT_EQ(os_error(ENOTDIR).message, "Not a directory (os error 20)");
}

TEST(FsReadFile, ReadsWholeFilesAndReportsSystemErrors) {
  TempFolder dir;
  const std::string bytes("binary\0\xFF data", 13);
  write_text(dir / "a.bin", bytes);
  EXPECT_EQ(contents(dir / "a.bin"), bytes);

  Result<std::string> missing = read_file(dir / "missing.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

  Result<std::string> folder = read_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "Is a directory (os error 21)");
}

TEST(FsReadFile, RefusesMoreThanTheCeiling) {
  TempFolder dir;
  write_text(dir / "ten", "0123456789");
  EXPECT_TRUE(read_file(dir / "ten", 10));
  Result<std::string> over = read_file(dir / "ten", 9);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "file is larger than 9 bytes, the most that is read at once");
  // A device without a size is cut off by what is read, not by its size.
  Result<std::string> endless = read_file("/dev/zero", 1 << 20);
  ASSERT_FALSE(endless);
  EXPECT_NE(endless.error().message.find("larger than 1048576"), std::string::npos);
}

TEST(FsReadFile, TextMustBeUtf8) {
  TempFolder dir;
  write_text(dir / "good.md", "Größe");
  write_text(dir / "bad.md", "caf\xE9");
  EXPECT_EQ(*read_text_file(dir / "good.md"), "Größe");
  Result<std::string> bad = read_text_file(dir / "bad.md");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "stream did not contain valid UTF-8");
}

TEST(FsAtomicWrite, CreatesAndReplacesWithoutLeavingTheTemporaryFile) {
  TempFolder dir;
  const Path target = dir / "session.json";
  EXPECT_EQ(temporary_path_for(target), dir / "session.json.tmp");

  ASSERT_TRUE(write_file_atomic(target, "{\"v\":1}"));
  EXPECT_EQ(contents(target), "{\"v\":1}");
  ASSERT_TRUE(write_file_atomic(target, "{}"));
  EXPECT_EQ(contents(target), "{}");
  ASSERT_TRUE(write_file_atomic(target, ""));
  EXPECT_EQ(contents(target), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "session.json.tmp"));
}

TEST(FsAtomicWrite, ModeIsExactWhateverTheUmask) {
  TempFolder dir;
  UmaskGuard mask(022);
  ASSERT_TRUE(write_file_atomic(dir / "keys.env", "K=v\n", {.mode = 0600}));
  EXPECT_EQ(mode_of(dir / "keys.env"), 0600u);
  // Replacing an open secret must not widen it either.
  write_text(dir / "keys.env.tmp", "left over");
  ::chmod((dir / "keys.env.tmp").c_str(), 0644);
  ASSERT_TRUE(write_file_atomic(dir / "keys.env", "K=w\n", {.mode = 0600}));
  EXPECT_EQ(mode_of(dir / "keys.env"), 0600u);
  EXPECT_EQ(contents(dir / "keys.env"), "K=w\n");

  ASSERT_TRUE(write_file_atomic(dir / "plain.json", "{}"));
  EXPECT_EQ(mode_of(dir / "plain.json"), 0644u);
}

TEST(FsAtomicWrite, LeftoverTemporaryLinkIsReplacedNotFollowed) {
  TempFolder dir;
  write_text(dir / "outside.txt", "keep me");
  std::filesystem::create_symlink(dir / "outside.txt", dir / "graph.json.tmp");
  ASSERT_TRUE(write_file_atomic(dir / "graph.json", "new"));
  EXPECT_EQ(contents(dir / "graph.json"), "new");
  EXPECT_EQ(contents(dir / "outside.txt"), "keep me");
}

TEST(FsAtomicWrite, FailureIsReportedAndKeepsTheOldFile) {
  TempFolder dir;
  write_text(dir / "file", "a file, not a folder");
  std::filesystem::create_directory(dir / "folder.json");
  write_text(dir / "folder.json" / "inside", "x");
  write_text(dir / "blocked.json", "old");
  std::filesystem::create_directories(dir / "blocked.json.tmp" / "sub");

  struct Case {
    Path target;
    std::string message;
  };
  const Case cases[] = {
      {dir / "file" / "session.json", "Not a directory (os error 20)"},
      {dir / "missing" / "session.json", "No such file or directory (os error 2)"},
      // The rename cannot replace a folder.
      {dir / "folder.json", "Is a directory (os error 21)"},
      // The temporary file cannot be made.
      {dir / "blocked.json", "File exists (os error 17)"},
  };
  for (const auto& c : cases) {
    Status written = write_file_atomic(c.target, "new content");
    ASSERT_FALSE(written) << c.target;
    EXPECT_EQ(written.error().message, c.message) << c.target;
  }
  EXPECT_EQ(contents(dir / "blocked.json"), "old");
  EXPECT_EQ(contents(dir / "folder.json" / "inside"), "x");
  EXPECT_FALSE(std::filesystem::exists(dir / "folder.json.tmp"));
}

TEST(FsAtomicWrite, ReadOnlyFolderFailsWithoutChange) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempFolder dir;
  write_text(dir / "set.json", "old");
  ::chmod(dir.path().c_str(), 0500);
  Status written = write_file_atomic(dir / "set.json", "new");
  ::chmod(dir.path().c_str(), 0700);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "Permission denied (os error 13)");
  EXPECT_EQ(contents(dir / "set.json"), "old");
}

TEST(FsCreateFolders, MakesParentsAndGivesTheFolderItsMode) {
  TempFolder dir;
  UmaskGuard mask(022);
  const Path state = dir / "home" / "deep" / ".sorvani";
  ASSERT_TRUE(create_folders(state, 0700));
  EXPECT_TRUE(is_folder(state));
  EXPECT_EQ(mode_of(state), 0700u);
  EXPECT_EQ(mode_of(dir / "home"), 0755u);
  EXPECT_TRUE(create_folders(state, 0700));  // exists already
  EXPECT_TRUE(create_folders(dir / "trailing/"));
  EXPECT_TRUE(is_folder(dir / "trailing"));

  write_text(dir / "plain", "x");
  Status over_file = create_folders(dir / "plain");
  ASSERT_FALSE(over_file);
  EXPECT_EQ(over_file.error().message, "File exists (os error 17)");
  Status under_file = create_folders(dir / "plain" / "sub");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().message, "Not a directory (os error 20)");
}

TEST(FsListFolder, NamesEntriesAndReportsAMissingFolder) {
  TempFolder dir;
  write_text(dir / "a.md", "");
  std::filesystem::create_directory(dir / "bounces");
  Result<std::vector<FolderEntry>> listed = list_folder(dir.path());
  ASSERT_TRUE(listed);
  std::vector<std::string> names;
  for (const auto& entry : *listed) {
    names.push_back(entry.name);
    EXPECT_EQ(entry.path, dir / entry.name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.md", "bounces"}));
  EXPECT_TRUE(is_folder(dir / "bounces"));
  EXPECT_FALSE(is_folder(dir / "a.md"));
  EXPECT_TRUE(is_file(dir / "a.md"));
  EXPECT_FALSE(is_file(dir / "nothing"));

  Result<std::vector<FolderEntry>> missing = list_folder(dir / "nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

TEST(FsPaths, JoinAndDisplay) {
  EXPECT_EQ(join("home", {".sorvani", "studio.json"}), Path("home/.sorvani/studio.json"));
  EXPECT_EQ(join("", {".sorvani"}), Path(".sorvani"));
  EXPECT_EQ(display(Path("a/Größe.wav")), "a/Größe.wav");
  EXPECT_EQ(display(Path("a/b\xFF.wav")), "a/b\uFFFD.wav");
}

class FsConfine : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_ / "project";
    std::filesystem::create_directories(root_ / "keltra");
    std::filesystem::create_directories(dir_ / "outside");
    write_text(root_ / "keltra" / "bass.klx", "");
    write_text(dir_ / "outside" / "secret.txt", "");
    std::filesystem::create_symlink(dir_ / "outside", root_ / "out");
    std::filesystem::create_symlink("keltra", root_ / "programs");
    std::filesystem::create_symlink("..", root_ / "up");
    std::filesystem::create_symlink(dir_ / "outside" / "new.txt", root_ / "dangling");
    std::filesystem::create_symlink(root_, dir_ / "project-link");
    canonical_ = std::filesystem::canonical(root_);
  }

  TempFolder dir_;
  Path root_;
  Path canonical_;
};

TEST_F(FsConfine, OrdinaryPathsResolveUnderTheRoot) {
  struct Case {
    std::string relative;
    Path expected;  // relative to the canonical root
  };
  const Case cases[] = {
      {"keltra/bass.klx", "keltra/bass.klx"},
      {"keltra", "keltra"},
      {"session.json", "session.json"},              // need not exist
      {"new/deeper/notes.md", "new/deeper/notes.md"},
      {"programs/bass.klx", "keltra/bass.klx"},      // a link that stays inside
      {"a..b/c...", "a..b/c..."},
      {"Größe.txt", "Größe.txt"},
  };
  for (const auto& c : cases) {
    Result<Path> resolved = confine(root_, c.relative);
    ASSERT_TRUE(resolved) << c.relative << ": " << resolved.error().message;
    EXPECT_EQ(*resolved, canonical_ / c.expected) << c.relative;
  }
  // A root given through a link is made canonical as well.
  Result<Path> via_link = confine(dir_ / "project-link", "keltra/bass.klx");
  ASSERT_TRUE(via_link);
  EXPECT_EQ(*via_link, canonical_ / "keltra" / "bass.klx");
}

TEST_F(FsConfine, AttacksAreRefused) {
  struct Case {
    std::string relative;
    std::string message;
  };
  const Case cases[] = {
      {"", "path is empty"},
      {"../outside/secret.txt", "path contains \".\" or \"..\""},
      {"keltra/../../outside", "path contains \".\" or \"..\""},
      {"./session.json", "path contains \".\" or \"..\""},
      {"keltra/./bass.klx", "path contains \".\" or \"..\""},
      {"/etc/passwd", "path is absolute"},
      {"//server/share/x", "path is absolute"},
      {"C:x.md", "path names a drive"},
      {"c:/x.md", "path names a drive"},
      {"keltra\\bass.klx", "path contains a backslash"},
      {"..\\x.md", "path contains a backslash"},
      {std::string("a.md\0.klx", 9), "path contains a NUL byte"},
      {"keltra//bass.klx", "path has an empty segment"},
      {"keltra/", "path has an empty segment"},
      {".sorvani/tags/graph.json", "path names a hidden file"},
      {"keltra/.hidden.md", "path names a hidden file"},
      {"out/secret.txt", "path leads outside its folder"},
      {"out", "path leads outside its folder"},
      {"out/new/file.txt", "path leads outside its folder"},
      {"up/outside/secret.txt", "path leads outside its folder"},
      {"dangling", "path leads outside its folder"},
  };
  for (const auto& c : cases) {
    Result<Path> resolved = confine(root_, c.relative);
    ASSERT_FALSE(resolved) << c.relative << " gave " << resolved->string();
    EXPECT_EQ(resolved.error().message, c.message) << c.relative;
  }
}

TEST_F(FsConfine, HiddenNamesOnlyWhenAllowedAndRootMustExist) {
  Result<Path> hidden = confine(root_, ".cache/arrangement.json", {.allow_hidden = true});
  ASSERT_TRUE(hidden);
  EXPECT_EQ(*hidden, canonical_ / ".cache" / "arrangement.json");
  // Allowing hidden names does not open ".." or links leading out.
  EXPECT_FALSE(confine(root_, "..", {.allow_hidden = true}));
  EXPECT_FALSE(confine(root_, "out/.x", {.allow_hidden = true}));

  Result<Path> no_root = confine(dir_ / "missing", "a.md");
  ASSERT_FALSE(no_root);
  EXPECT_EQ(no_root.error().message, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace sorvani::fs
