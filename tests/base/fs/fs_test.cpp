#include "base/fs/fs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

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

// Every name in the folder, hidden ones too, sorted.
std::vector<std::string> names_in(const Path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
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
  Result<std::string> endless = read_any_file("/dev/zero", 1 << 20);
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

// A folder holding one of each thing that may carry a file's name. For the
// reads: state.json ({"a":1}), link.json (a link to it), folder.json, a
// FIFO fifo.json, bad.md (not UTF-8). For the appends: cut.jsonl (a line
// cut short), folder.jsonl, dangling.jsonl (a link to nothing), link.jsonl
// (a link to cut.jsonl), a FIFO fifo.jsonl. A FIFO is never waited on.
class NamedThings {
 public:
  NamedThings() {
    write_text(dir_ / "state.json", "{\"a\":1}");
    std::filesystem::create_symlink(dir_ / "state.json", dir_ / "link.json");
    std::filesystem::create_directories(dir_ / "folder.json");
    write_text(dir_ / "bad.md", "caf\xE9");
    write_text(dir_ / "cut.jsonl", "{\"a\":1}\n{\"b\"");
    std::filesystem::create_directories(dir_ / "folder.jsonl");
    std::filesystem::create_symlink(dir_ / "nowhere", dir_ / "dangling.jsonl");
    std::filesystem::create_symlink(dir_ / "cut.jsonl", dir_ / "link.jsonl");
  }
  ~NamedThings() {
    EXPECT_FALSE(json_fifo_.had_to_release()) << "a read waited on the FIFO";
    EXPECT_FALSE(jsonl_fifo_.had_to_release()) << "an append waited on the FIFO";
  }

  // The case's one-line section as a path: below the folder unless it is
  // absolute.
  Path path(const testing::TextCase& c, std::string_view section) const {
    const std::string name = c.lines(section).at(0);
    return name.starts_with("/") ? Path(name) : dir_ / name;
  }
  const TempFolder& dir() const { return dir_; }

 private:
  TempFolder dir_;
  testing::Fifo json_fifo_{dir_ / "fifo.json"};
  testing::Fifo jsonl_fifo_{dir_ / "fifo.jsonl"};
};

// State files and documents must be files: whatever else carries their
// name is refused at once, never waited on. read: the path; text: what
// both text reads give (the plain one is the regular one, so no caller can
// pick the waiting open by accident), the text or the error's message;
// bytes: what the byte read gives, when the case asks.
SORVANI_TEXT_CASES(FsRegularReads, "tests/base/fs/cases/regular_reads",
                   [](const testing::TextCase& c) {
                     NamedThings things;
                     const Path path = things.path(c, "read");
                     const auto told = [](const Result<std::string>& got) {
                       return (got ? *got : got.error().message) + "\n";
                     };
                     const std::string text = told(read_regular_text_file(path, kDefaultReadLimit));
                     EXPECT_EQ(told(read_text_file(path, kDefaultReadLimit)), text);
                     testing::Outputs outputs{{"text", text}};
                     if (c.find("bytes")) outputs.emplace_back("bytes", told(read_file(path)));
                     return outputs;
                   });

TEST(FsReadRegularFile, ReadsNoMoreThanItsLimit) {
  TempFolder dir;
  write_text(dir / "ten", "0123456789");
  EXPECT_FALSE(read_regular_file(dir / "ten", 9));
}

// Appends add whole lines to regular files only: a line cut short before
// stays apart from the new one, and anything but a file under the name is
// refused without waiting or writing through it. append: the path that
// "{"c":3}" is appended to; outcome: the file afterwards, or the error's
// message.
SORVANI_TEXT_CASES(FsAppend, "tests/base/fs/cases/appends", [](const testing::TextCase& c) {
  NamedThings things;
  const Path path = things.path(c, "append");
  Status appended = append_to_file(path, "{\"c\":3}\n");
  EXPECT_FALSE(std::filesystem::exists(things.dir() / "nowhere")) << "an append wrote through a link";
  return testing::Outputs{{"outcome", appended ? contents(path) : appended.error().message + "\n"}};
});

// A write killed halfway leaves its hidden temporary file; a later start
// sweeps those of writers that are gone, and nothing else.
TEST(FsSweep, RemovesOnlyTemporariesOfWritersThatAreGone) {
  TempFolder dir;
  // Above any pid the system hands out: that writer is surely gone.
  const std::string gone = "999999999";
  const std::string mine = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool swept;
  };
  const Case cases[] = {
      {".kick.print-001.wav.tmp-" + gone + "-0-0123abcd", true},
      {".history.jsonl.tmp-" + gone + "-17-deadBEEF", true},
      {".kick.print-002.wav.tmp-" + mine + "-3-0123abcd", false},  // a write of ours
      {".kick.print-003.wav.tmp-1-0-0123abcd", false},             // init never ends
      {"kick.print-001.wav", false},
      {"kick.wav.tmp-" + gone + "-0-0123abcd", false},  // not hidden: not ours
      {".kick.wav.tmp-" + gone + "-0-0123abc", false},  // seven hex digits
      {".kick.wav.tmp-" + gone + "-0-0123abcd.x", false},
      {".notes", false},
  };
  for (const Case& c : cases) write_text(dir / c.name, "x");
  std::filesystem::create_directories(dir / (".folder.tmp-" + gone + "-0-0123abcd"));

  const std::vector<Path> swept = sweep_stale_temporaries(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!std::filesystem::exists(dir / c.name), c.swept);
    EXPECT_EQ(std::count(swept.begin(), swept.end(), dir / c.name), c.swept ? 1 : 0);
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / (".folder.tmp-" + gone + "-0-0123abcd")));
  EXPECT_TRUE(sweep_stale_temporaries(dir / "missing").empty());
}

TEST(FsAtomicWrite, CreatesAndReplacesWithoutLeavingTheTemporaryFile) {
  TempFolder dir;
  const Path target = dir / "session.json";

  ASSERT_TRUE(write_file_atomic(target, "{\"v\":1}"));
  EXPECT_EQ(contents(target), "{\"v\":1}");
  ASSERT_TRUE(write_file_atomic(target, "{}"));
  EXPECT_EQ(contents(target), "{}");
  ASSERT_TRUE(write_file_atomic(target, ""));
  EXPECT_EQ(contents(target), "");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"session.json"});
}

TEST(FsAtomicWrite, ModeIsExactWhateverTheUmask) {
  TempFolder dir;
  UmaskGuard mask(022);
  ASSERT_TRUE(write_file_atomic(dir / "keys.env", "K=v\n", {.mode = 0600}));
  EXPECT_EQ(mode_of(dir / "keys.env"), 0600u);
  ASSERT_TRUE(write_file_atomic(dir / "keys.env", "K=w\n", {.mode = 0600}));
  EXPECT_EQ(mode_of(dir / "keys.env"), 0600u);
  EXPECT_EQ(contents(dir / "keys.env"), "K=w\n");

  ASSERT_TRUE(write_file_atomic(dir / "plain.json", "{}"));
  EXPECT_EQ(mode_of(dir / "plain.json"), 0644u);
}

TEST(FsAtomicWrite, LeftoversOfEarlierWritesAreNeitherFollowedNorInTheWay) {
  TempFolder dir;
  write_text(dir / "outside.txt", "keep me");
  // What an older build left beside the target: a link, a folder, a file.
  std::filesystem::create_symlink(dir / "outside.txt", dir / "graph.json.tmp");
  std::filesystem::create_directories(dir / "blocked.json.tmp" / "sub");
  write_text(dir / "keys.env.tmp", "left over");
  for (const char* name : {"graph.json", "blocked.json", "keys.env"}) {
    ASSERT_TRUE(write_file_atomic(dir / name, "new")) << name;
    EXPECT_EQ(contents(dir / name), "new") << name;
  }
  EXPECT_EQ(contents(dir / "outside.txt"), "keep me");
}

// Two studios started at one moment on one home both write studio.json;
// threads of one process write runtime.json. Every write must succeed and
// the file must always be one writer's bytes whole.
TEST(FsAtomicWrite, ConcurrentWritersOfOneTargetNeverCollide) {
  TempFolder dir;
  const Path target = dir / "studio.json";
  constexpr int kWriters = 8;
  constexpr int kRounds = 50;
  std::atomic<int> failures{0};
  std::atomic<bool> torn{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      const std::string mine(4096 + w, static_cast<char>('a' + w));
      for (int round = 0; round < kRounds; ++round) {
        if (!write_file_atomic(target, mine)) ++failures;
        Result<std::string> seen = read_file(target);
        if (!seen || seen->empty() ||
            seen->find_first_not_of(seen->front()) != std::string::npos ||
            seen->size() != 4096u + static_cast<unsigned>(seen->front() - 'a')) {
          torn = true;
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_FALSE(torn.load());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"studio.json"});
}

TEST(FsAtomicWrite, FailureIsReportedAndKeepsTheOldFile) {
  TempFolder dir;
  write_text(dir / "file", "a file, not a folder");
  std::filesystem::create_directory(dir / "folder.json");
  write_text(dir / "folder.json" / "inside", "x");

  struct Case {
    Path target;
    std::string message;
  };
  const Case cases[] = {
      {dir / "file" / "session.json", "Not a directory (os error 20)"},
      {dir / "missing" / "session.json", "No such file or directory (os error 2)"},
      // The rename cannot replace a folder.
      {dir / "folder.json", "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    Status written = write_file_atomic(c.target, "new content");
    ASSERT_FALSE(written) << c.target;
    EXPECT_EQ(written.error().message, c.message) << c.target;
  }
  EXPECT_EQ(contents(dir / "folder.json" / "inside"), "x");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"file", "folder.json"}));
}

TEST(FsNewFile, WritesOnlyWhereNothingIsYet) {
  TempFolder dir;
  ASSERT_TRUE(write_new_file(dir / "first.klx", "one"));
  EXPECT_EQ(contents(dir / "first.klx"), "one");

  Status again = write_new_file(dir / "first.klx", "two");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "File exists (os error 17)");
  EXPECT_EQ(contents(dir / "first.klx"), "one");

  // Not even a dangling link is replaced.
  std::filesystem::create_symlink(dir / "nowhere", dir / "linked.klx");
  EXPECT_FALSE(write_new_file(dir / "linked.klx", "three"));
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"first.klx", "linked.klx"}));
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
