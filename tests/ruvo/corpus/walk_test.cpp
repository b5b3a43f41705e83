/*
 * Checks which files the walk keeps, which it counts as skipped and which it leaves out in
 * silence. The usual test builds a small folder, walks it with some options, and compares the set
 * of keys, which are paths relative to the target; files_skipped then separates the counted
 * omissions from the others. One test takes git ls-files as its measure, after hidden_or_skipped
 * removes what the walk drops by rules git does not have. The helpers for reading text, matching
 * extensions and making keys are also called on their own.
 */
#include "corpus/walk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "git_fixture.h"
#include "support/files.h"

namespace ruvo::corpus {
namespace {

using testing::GitFolder;
using testing::keys_of;
using Keys = std::set<std::string>;

// The target must exist, because canonical throws otherwise. A failed walk records a failure and
// gives an empty corpus, so the caller's comparisons still run.
Corpus walk(const std::filesystem::path& target, CorpusOptions options = {}) {
  sorvani::Result<Corpus> corpus = walk_working_tree(std::filesystem::canonical(target), options);
  EXPECT_TRUE(corpus) << (corpus ? "" : corpus.error().report());
  return corpus ? std::move(corpus).value() : Corpus{};
}

// Applies the walk's name rules to one path from git, component by component: "src/dist/b.md" is
// tested as "src", "dist" and "b.md".
bool hidden_or_skipped(const std::string& path) {
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    // Only the last component ends at the end of the path, which is how the folder test below
    // tells folders from the file name.
    if (end == std::string::npos) end = path.size();
    const std::string component = path.substr(start, end - start);
    if (component.starts_with('.')) return true;
    // A file may bear the name of a skipped folder, so this rule is asked only about components
    // with a slash after them.
    if (end < path.size() && !keep_walk_entry(component, true, false)) return true;
    start = end + 1;
  }
  return has_skipped_suffix(path);
}

// What git lists in `dir`, less what the walk leaves out by rule alone.
Keys listed_by_git(const GitFolder& repo, const std::filesystem::path& dir) {
  // Lists tracked files and untracked ones that are not ignored. Run inside dir, git prints paths
  // relative to it, as the walk's keys are relative to its target.
  const std::string out = repo.git({"ls-files", "--cached", "--others", "--exclude-standard"}, dir);
  Keys keys;
  std::size_t start = 0;
  while (start < out.size()) {
    // The loop relies on every path ending with a newline, as ls-files prints them: end + 1 is
    // where the next path starts.
    const std::size_t end = out.find('\n', start);
    const std::string path = out.substr(start, end - start);
    start = end + 1;
    if (!hidden_or_skipped(path)) keys.insert(path);
  }
  return keys;
}

TEST(RuvoWalk, KeepsWhatGitListsInARealRepository) {
  GitFolder repo;
  repo.write("README.md", "# Project\n");
  repo.write("src/main.rs", "fn main() {}\n");
  repo.write("src/gen/out.rs", "generated\n");
  repo.write("src/gen/keep.rs", "kept\n");
  repo.write("docs/guide/intro.md", "intro\n");
  repo.write("docs/guide/draft.md", "draft\n");
  repo.write("docs/notes.txt", "notes\n");
  repo.write("logs/today.txt", "log\n");
  repo.write("Target/x.rs", "capital\n");
  repo.write("local/secret.txt", "mine\n");
  repo.write("node_modules/x/index.js", "dep\n");
  repo.write(".hidden/file.txt", "hidden\n");
  repo.write(".gitignore", "logs/\n/local\n*.bak\n");
  repo.write("src/.gitignore", "gen/*\n!gen/keep.rs\n");
  repo.write("docs/.gitignore", "draft.md\n");
  repo.write("a.bak", "backup\n");
  repo.commit("first");
  // After the commit: a file git knows nothing about and one the exclude
  // file of the repository leaves out.
  repo.write("docs/new.md", "new\n");
  repo.write("scratch.txt", "scratch\n");
  // ls-files obeys this file through --exclude-standard, so the two sets agree only if the walk
  // reads it too.
  repo.write(".git/info/exclude", "scratch.txt\n");

  EXPECT_EQ(keys_of(walk(repo.root())), listed_by_git(repo, repo.root()));
  // Here the target lies below the repository's root: rules from above must still hold, while the
  // keys start at docs, as in "guide/intro.md".
  EXPECT_EQ(keys_of(walk(repo / "docs")), listed_by_git(repo, repo / "docs"));
  // hidden_or_skipped uses the walk's own folder rule, so a mistake there would drop Target from
  // both sets and the comparisons above would still pass. This line catches it: the skipped name
  // "target" is matched by case.
  EXPECT_TRUE(keys_of(walk(repo.root())).contains("Target/x.rs"));
}

TEST(RuvoWalk, IgnoreFilesAboveTheTargetAndWithoutARepository) {
  // No repository is made here, and the only ignore file lies one folder above the target, so the
  // walk has to look upwards to find it.
  GitFolder plain(false);
  plain.write(".gitignore", "build/\n*.tmp\n");
  plain.write("proj/build/out.txt", "x\n");
  plain.write("proj/a.tmp", "x\n");
  plain.write("proj/src/keep.txt", "x\n");
  EXPECT_EQ(keys_of(walk(plain / "proj")), Keys{"src/keep.txt"});

  // A repository's root stops .gitignore files further up from counting.
  GitFolder outer(false);
  outer.write(".gitignore", "*.tmp\n");
  outer.write("repo/a.tmp", "x\n");
  outer.write("repo/b.txt", "x\n");
  outer.git({"init", "-q"}, outer / "repo");
  EXPECT_EQ(keys_of(walk(outer / "repo")), (Keys{"a.tmp", "b.txt"}));
}

TEST(RuvoWalk, DotIgnoreFilesComeBeforeGitignoreAndNegationsBringBackHiddenEntries) {
  GitFolder folder(false);
  folder.write(".gitignore", "*.txt\n!.env\n");
  folder.write(".ignore", "!wanted.txt\n");
  folder.write("wanted.txt", "x\n");
  folder.write("other.txt", "x\n");
  folder.write(".env", "x\n");
  folder.write(".other", "x\n");
  // .ignore overrules .gitignore for wanted.txt, while other.txt falls to "*.txt". Both .env and
  // .other are hidden, but only .env has a negation to bring it back.
  EXPECT_EQ(keys_of(walk(folder.root())), (Keys{".env", "wanted.txt"}));
}

TEST(RuvoWalk, SkippedEndingsAndFoldersAndHiddenNames) {
  GitFolder folder(false);
  // These five are dropped for their endings, which are compared without regard to case, as
  // logo.SVG shows.
  for (const char* name : {"deps.lock", "web-lock.json", "app.min.js", "logo.SVG", "data.db"}) {
    folder.write(name, "content\n");
  }
  folder.write("notes.md", "notes\n");
  for (const char* name : {"node_modules/x/index.js", "target/debug/a.rs", "src/dist/b.md", "docs/.hidden.md",
                           ".ruvo/report.json", "Target/x.rs", "src/__pycache__/m.pyc", "lib/site-packages/p.py"}) {
    folder.write(name, "content\n");
  }
  Corpus corpus = walk(folder.root());
  EXPECT_EQ(keys_of(corpus), (Keys{"Target/x.rs", "notes.md"}));
  // Only the five files with skipped endings count. Files under skipped folders and hidden entries
  // are left out without being counted.
  EXPECT_EQ(corpus.files_skipped, 5u);
  EXPECT_TRUE(corpus.sources.empty());
  EXPECT_TRUE(corpus.revs.empty());

  // Name tests apply only below the target.
  folder.write("node_modules/.cache/inner.md", "inner\n");
  // The target's own name is not tested, so node_modules can be walked, but .cache inside it is
  // still hidden. The next walk starts at .cache itself and finds its file.
  EXPECT_EQ(keys_of(walk(folder / "node_modules")), (Keys{"x/index.js"}));
  EXPECT_EQ(keys_of(walk(folder / "node_modules/.cache")), (Keys{"inner.md"}));
}

TEST(RuvoWalk, ExtensionsChooseFilesWithoutCountingTheRest) {
  GitFolder folder(false);
  folder.write("a.md", "a\n");
  folder.write("b.MD", "b\n");
  folder.write("c.rs", "c\n");
  folder.write("Makefile", "all:\n");
  // A leading dot and the case of letters make no difference, so all three lists choose the same
  // two files.
  for (std::vector<std::string> ext : {std::vector<std::string>{"md"}, {".md"}, {"MD", "txt"}}) {
    CorpusOptions options;
    options.ext = ext;
    Corpus corpus = walk(folder.root(), options);
    EXPECT_EQ(keys_of(corpus), (Keys{"a.md", "b.MD"}));
    EXPECT_EQ(corpus.files_skipped, 0u);
  }
  CorpusOptions bare;
  // ".." ends up as the empty extension, which stands for files without one, here Makefile.
  bare.ext = {"..", "rs"};
  EXPECT_EQ(keys_of(walk(folder.root(), bare)), (Keys{"Makefile", "c.rs"}));
  EXPECT_TRUE(extension_wanted("", {""}));
  EXPECT_FALSE(extension_wanted("", {"md"}));
}

TEST(RuvoWalk, SizesZeroBytesAndEncodings) {
  GitFolder folder(false);
  folder.write("empty.txt", "");
  // The limit is 400000 bytes inclusive: one byte more is skipped, exactly that many is kept.
  folder.write("over.txt", std::string(400001, 'x'));
  folder.write("exact.txt", std::string(400000, 'x'));
  std::string late_zero(9000, 'a');
  // Only the first 8000 bytes are searched for a zero byte, so index 8000 is just past them and
  // this file counts as text.
  late_zero[8000] = '\0';
  folder.write("late_zero.txt", late_zero);
  std::string early_zero(9000, 'a');
  // Index 7999 is the last one searched, so this file is skipped.
  early_zero[7999] = '\0';
  folder.write("early_zero.txt", early_zero);
  // Neither accented byte is valid UTF-8 here. The file is still kept, and each such byte is read
  // as U+FFFD.
  folder.write("latin1.txt", "caf\xE9 cr\xE8me");
  Corpus corpus = walk(folder.root());
  EXPECT_EQ(keys_of(corpus), (Keys{"exact.txt", "late_zero.txt", "latin1.txt"}));
  // The three are empty.txt, over.txt and early_zero.txt.
  EXPECT_EQ(corpus.files_skipped, 3u);

  std::optional<std::string> latin = read_text_file(folder / "latin1.txt", 100);
  ASSERT_TRUE(latin);
  EXPECT_EQ(*latin, "caf\uFFFD cr\uFFFDme");
  // A file over the given limit and a missing file both give an empty optional.
  EXPECT_FALSE(read_text_file(folder / "exact.txt", 0));
  EXPECT_FALSE(read_text_file(folder / "missing.txt", 100));
}

TEST(RuvoWalk, ExcludePatterns) {
  GitFolder folder(false);
  for (const char* name : {"tests/a.rs", "tests/deep/b.rs", "src/tests/c.rs", "src/d.md", "e.md", "f.rs"}) {
    folder.write(name, "x\n");
  }
  CorpusOptions options;
  options.exclude = {"tests/**"};
  Corpus corpus = walk(folder.root(), options);
  EXPECT_EQ(keys_of(corpus), (Keys{"e.md", "f.rs", "src/d.md", "src/tests/c.rs"}));
  EXPECT_EQ(corpus.files_skipped, 0u);
  // Without a slash both patterns apply at any depth: "tests" now takes src/tests too, and "*.md"
  // takes src/d.md and e.md.
  options.exclude = {"*.md", "tests"};
  EXPECT_EQ(keys_of(walk(folder.root(), options)), (Keys{"f.rs"}));

  options.exclude = {"["};
  // Called directly, because the walk helper would record the expected error as a test failure.
  sorvani::Result<Corpus> bad = walk_working_tree(std::filesystem::canonical(folder.root()), options);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "bad --exclude glob [");
}

TEST(RuvoWalk, ASingleFileIsReadWhateverTheFilters) {
  GitFolder folder(false);
  folder.write("README.md", "# Install\nrun it\n# Use\n");
  folder.write("data.db", "not really a database\n");
  CorpusOptions options;
  options.exclude = {"*.db"};
  options.ext = {"rs"};
  // The ending, the exclude pattern and the extension list would each drop this file in a folder
  // walk; naming it as the target overrides all three.
  Corpus corpus = walk(folder / "data.db", options);
  EXPECT_EQ(keys_of(corpus), Keys{"data.db"});
  EXPECT_EQ(corpus.files_skipped, 0u);

  options.unit = Unit::Section;
  EXPECT_EQ(keys_of(walk(folder / "README.md", options)), (Keys{"README.md#install", "README.md#use"}));

  folder.write("empty.md", "");
  Corpus empty = walk(folder / "empty.md");
  EXPECT_TRUE(empty.entities.empty());
  // The content rules still hold for a named file: an empty one gives no entity and is counted.
  EXPECT_EQ(empty.files_skipped, 1u);
}

TEST(RuvoWalk, LinksFifosAndLoopsAreNeitherFollowedNorCounted) {
  GitFolder folder(false);
  folder.write("real/file.txt", "x\n");
  std::filesystem::create_symlink(folder / "real/file.txt", folder / "link.txt");
  std::filesystem::create_directory_symlink(folder / "real", folder / "linked_dir");
  // This link leads back to the root, so a walk that followed it would go round without end.
  std::filesystem::create_directory_symlink(folder.root(), folder / "real/loop");
  std::filesystem::create_symlink(folder / "nowhere", folder / "dangling.txt");
  ASSERT_EQ(::mkfifo((folder / "pipe.txt").c_str(), 0600), 0);
  Corpus corpus = walk(folder.root());
  EXPECT_EQ(keys_of(corpus), Keys{"real/file.txt"});
  EXPECT_EQ(corpus.files_skipped, 0u);
  // A FIFO as the target reads as nothing, without waiting for a writer.
  Corpus fifo = walk(folder / "pipe.txt");
  EXPECT_TRUE(fifo.entities.empty());
}

TEST(RuvoWalk, UnreadableEntriesAreCounted) {
  // Permission bits do not stop the superuser, so the files below would still be readable and the
  // counts wrong.
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser reads every file";
  GitFolder folder(false);
  folder.write("open.txt", "x\n");
  folder.write("closed.txt", "x\n");
  folder.write("shut/inside.txt", "x\n");
  ::chmod((folder / "closed.txt").c_str(), 0);
  ::chmod((folder / "shut").c_str(), 0);
  Corpus corpus = walk(folder.root());
  EXPECT_EQ(keys_of(corpus), Keys{"open.txt"});
  // One for closed.txt and one for the folder shut. The file inside it cannot be listed, so it
  // adds nothing.
  EXPECT_EQ(corpus.files_skipped, 2u);
}

TEST(RuvoWalk, RelativeKeys) {
  EXPECT_EQ(relative_key("/a/b", "/a/b/src/main.rs"), "src/main.rs");
  // A path outside the root keeps all its components and loses only the leading slash.
  EXPECT_EQ(relative_key("/a", "/elsewhere/x"), "elsewhere/x");
  // "/a/b" is a prefix of "/a/bc/x" as text but not as a folder, so the match has to end at a
  // slash.
  EXPECT_EQ(relative_key("/a/b", "/a/bc/x"), "a/bc/x");
  EXPECT_EQ(relative_key("/a", "/a/caf\xE9.md"), "caf\uFFFD.md");
}

}  // namespace
}  // namespace ruvo::corpus
