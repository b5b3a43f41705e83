/*
 * Runs the git reader against real repositories and against a scripted git. Most tests build a
 * history with `GitFolder`, resolve revs into `Source` values and read those into a `Corpus`; the
 * fixture's `must_refs` and `read` chain these steps and check each for errors. The last tests put
 * a shell script in the place of git to feed broken replies. Some tests change PATH, which the
 * whole process shares, so it has to be put back before another test runs git. Reads through the
 * two helpers also check that no child process is left.
 */
#include "corpus/git.h"

#include <dirent.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include "git_fixture.h"
#include "support/files.h"

namespace ruvo::corpus {
namespace {

using testing::GitFolder;
using testing::keys_of;
using Keys = std::set<std::string>;
using Revs = std::vector<std::string>;

// The children this process has right now, on every thread.
std::string children_of_this_process() {
  // Linux lists a child under the thread that started it, so every thread's `children` file is
  // joined. The result is empty when there are no children, and also when the task folder cannot
  // be opened.
  std::string children;
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return children;
  while (const dirent* task = ::readdir(tasks)) {
    // Passes over the `.` and `..` entries, which are not threads.
    if (task->d_name[0] == '.') continue;
    children += sorvani::testing::read_text(std::string("/proc/self/task/") + task->d_name + "/children");
  }
  ::closedir(tasks);
  return children;
}

std::vector<std::string> revs_of(const std::vector<Source>& sources) {
  std::vector<std::string> names;
  for (const Source& s : sources) names.push_back(s.rev);
  return names;
}

class RuvoGit : public ::testing::Test {
 protected:
  // Resolves symbolic links in the temporary path, because one test compares an error message that
  // holds this path byte for byte.
  std::filesystem::path dir() const { return std::filesystem::canonical(repo.root()); }

  // Gives the full commit name of a ref. The line feed that git prints is cut off so that the name
  // can be compared with `Source::commit` or spliced into another git argument.
  std::string head(const std::string& ref) const {
    std::string out = repo.git({"rev-parse", ref});
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  sorvani::Result<std::vector<Source>> refs(const Revs& revs, bool all = false, const Revs& skip = {},
                                            std::optional<std::string> base = std::nullopt) const {
    return resolve_git_refs(dir(), revs, all, skip, base);
  }

  // A failure is recorded with its full report and an empty list comes back, so the calling test
  // goes on instead of stopping here.
  std::vector<Source> must_refs(const Revs& revs, bool all = false, const Revs& skip = {},
                                std::optional<std::string> base = std::nullopt) const {
    sorvani::Result<std::vector<Source>> got = refs(revs, all, skip, base);
    EXPECT_TRUE(got) << (got ? "" : got.error().report());
    return got ? std::move(got).value() : std::vector<Source>{};
  }

  // Resolves and then reads. The second step gets only a flag for the base, since resolving has
  // already put the base first among the sources.
  Corpus read(const Revs& revs, std::optional<std::string> base = std::nullopt, CorpusOptions options = {},
              bool all = false) const {
    std::vector<Source> sources = must_refs(revs, all, {}, base);
    sorvani::Result<Corpus> corpus = read_git_revisions(dir(), sources, base.has_value(), options);
    EXPECT_TRUE(corpus) << (corpus ? "" : corpus.error().report());
    EXPECT_EQ(children_of_this_process(), "");
    return corpus ? std::move(corpus).value() : Corpus{};
  }

  GitFolder repo;
};

TEST_F(RuvoGit, RevsResolveToDistinctCommits) {
  repo.write("a.md", "a\n");
  repo.commit("one");
  repo.git({"branch", "feature"});
  repo.git({"tag", "v1"});
  repo.write("b.md", "b\n");
  repo.commit("two");

  // Two spellings of one commit, one of them given twice, leave a single source that keeps the
  // first spelling.
  std::vector<Source> twice = must_refs({"main", "main", head("main")});
  ASSERT_EQ(twice.size(), 1u);
  EXPECT_EQ(twice[0].rev, "main");
  EXPECT_EQ(twice[0].commit, head("main"));
  EXPECT_FALSE(twice[0].changed);

  // `feature` and `v1` both point at the first commit, so the one asked for first stands for it.
  EXPECT_EQ(revs_of(must_refs({"feature", "v1", "main"})), (Revs{"feature", "main"}));
  // The base comes first and takes the place of refs at its commit.
  EXPECT_EQ(revs_of(must_refs({"v1", "main"}, false, {}, "feature")), (Revs{"feature", "main"}));
  // A skip reaches the base as well: with `feature` as both base and skip, only `main` is left.
  EXPECT_EQ(revs_of(must_refs({"main"}, false, {"feature"}, "feature")), (Revs{"main"}));
}

TEST_F(RuvoGit, AllBranchesWithRemotesAndSkips) {
  repo.write("a.md", "a\n");
  repo.commit("one");
  repo.git({"branch", "gh-pages"});
  repo.git({"remote", "add", "origin", "https://example.invalid/repo.git"});
  repo.git({"update-ref", "refs/remotes/origin/main", "main"});
  repo.git({"update-ref", "refs/remotes/origin/gh-pages", "main"});
  repo.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
  repo.write("b.md", "b\n");
  repo.commit("two");
  repo.git({"branch", "feature"});
  // HEAD is the second commit at this point, so `origin/feature` lands on the first one, beside
  // `gh-pages`.
  repo.git({"update-ref", "refs/remotes/origin/feature", "HEAD~1"});
  repo.write("c.md", "c\n");
  repo.commit("three");

  // feature and main differ; gh-pages and every origin/ ref share the first
  // commit, so only the first of them listed stays.
  EXPECT_EQ(revs_of(must_refs({}, true)), (Revs{"feature", "gh-pages", "main"}));
  // Skips apply before commits are compared: once `gh-pages` is gone, `origin/feature` stands for
  // their shared commit.
  EXPECT_EQ(revs_of(must_refs({}, true, {"gh-pages"})), (Revs{"feature", "main", "origin/feature"}));
  // A rev that is also named outright does not move ahead of the listed branches, and a skip that
  // matches nothing is no error.
  EXPECT_EQ(revs_of(must_refs({"main"}, true, {"nothing"})), (Revs{"feature", "gh-pages", "main"}));

  // The skips name only local branches, yet no `origin/` ref survives, so a skip covers the remote
  // branch of the same name too. Having nothing left is an error, not an empty list.
  sorvani::Result<std::vector<Source>> none = refs({}, true, {"main", "feature", "gh-pages"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no git refs to read in " + dir().string());
}

TEST_F(RuvoGit, RefusalsOfGitAndOfRefsThatLookLikeOptions) {
  repo.write("a.md", "a\n");
  repo.commit("one");
  // One unknown ref fails the whole call, although `main` resolves. The message shows the
  // `^{commit}` that is added to each rev.
  sorvani::Result<std::vector<Source>> missing = refs({"main", "nope"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "git rev-parse --verify nope^{commit}: fatal: Needed a single revision");

  // This rev exists but names a tree, which cannot be turned into the commit that the added suffix
  // asks for.
  sorvani::Result<std::vector<Source>> tree = refs({"main^{tree}"});
  ASSERT_FALSE(tree);
  EXPECT_TRUE(tree.error().message.starts_with("git rev-parse --verify main^{tree}^{commit}: "));

  // Git would take a leading dash for an option, so such refs get a message of the reader's own.
  // The base is held to the same rule as the other revs.
  for (const std::string& option : {std::string("--output=/tmp/x"), std::string("-h")}) {
    sorvani::Result<std::vector<Source>> refused = refs({option});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "not a git ref: " + option + " (a ref never begins with \"-\")");
    refused = refs({}, false, {}, option);
    ASSERT_FALSE(refused);
  }

  // Git looks for a repository in the parent folders as well, so this expectation also needs the
  // temporary folder to lie outside any repository.
  GitFolder plain(false);
  sorvani::Result<std::vector<Source>> no_repo =
      resolve_git_refs(std::filesystem::canonical(plain.root()), {"main"}, false, {}, std::nullopt);
  ASSERT_FALSE(no_repo);
  EXPECT_TRUE(no_repo.error().message.starts_with("git rev-parse --verify main^{commit}: fatal: not a git repository"))
      << no_repo.error().message;
}

TEST_F(RuvoGit, AMissingGitIsSaidPlainly) {
  repo.write("a.md", "a\n");
  repo.commit("one");
  // Copied into a string because the pointer from `getenv` may not outlive the `setenv` below.
  const std::string saved = ::getenv("PATH");
  sorvani::testing::TempFolder empty;
  ::setenv("PATH", empty.path().c_str(), 1);
  sorvani::Result<std::vector<Source>> got = refs({"main"});
  // The source is written by hand, since resolving a ref would already need the git that cannot be
  // found.
  sorvani::Result<Corpus> read =
      read_git_revisions(dir(), {{"main", "0123456789012345678901234567890123456789", std::nullopt}}, false, {});
  ::setenv("PATH", saved.c_str(), 1);
  // PATH is restored before the first ASSERT, because a failing ASSERT leaves the test at once and
  // would pass the empty PATH on to later tests.
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "cannot run git (is it on PATH?)");
  EXPECT_EQ(got.error().causes, std::vector<std::string>{"program not found: git"});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "cannot run git (is it on PATH?)");
}

TEST_F(RuvoGit, ContentsSharedAndDifferingBetweenRefs) {
  repo.write("same.md", "same everywhere\n");
  repo.write("docs/intro.md", "first intro\n");
  repo.commit("one");
  repo.git({"checkout", "-q", "-b", "notes"});
  repo.write("docs/intro.md", "second intro\n");
  repo.commit("two");
  // `third` starts from `main`, not from `notes`, so it holds the first version of the intro.
  repo.git({"checkout", "-q", "-b", "third", "main"});
  repo.write("extra.md", "extra\n");
  repo.commit("three");

  Corpus corpus = read({"main", "notes", "third"});
  // A path whose content is the same wherever it exists keeps its plain key. One that differs gets
  // an entity for each content, named after the first rev that has it: `docs/intro.md@main` also
  // stands for `third`.
  EXPECT_EQ(keys_of(corpus), (Keys{"docs/intro.md@main", "docs/intro.md@notes", "extra.md", "same.md"}));
  EXPECT_EQ(corpus.revs.at("same.md"), (Revs{"main", "notes", "third"}));
  EXPECT_EQ(corpus.revs.at("docs/intro.md@main"), (Revs{"main", "third"}));
  EXPECT_EQ(corpus.revs.at("docs/intro.md@notes"), Revs{"notes"});
  EXPECT_EQ(revs_of(corpus.sources), (Revs{"main", "notes", "third"}));
  EXPECT_EQ(corpus.files_skipped, 0u);
}

TEST_F(RuvoGit, ShortRevNamesThatMeetGetTheWholeName) {
  repo.write("a.md", "one\n");
  repo.commit("one");
  repo.git({"update-ref", "refs/remotes/origin/main", "main"});
  repo.write("a.md", "two\n");
  repo.commit("two");
  repo.git({"update-ref", "refs/remotes/upstream/main", "main"});
  repo.write("a.md", "three\n");
  repo.commit("three");
  Corpus corpus = read({"origin/main", "upstream/main"});
  // Both revs would shorten to `main`. The first takes the short name and the second keeps its
  // whole name, as otherwise two different texts would meet under `a.md@main`.
  EXPECT_EQ(keys_of(corpus), (Keys{"a.md@main", "a.md@upstream/main"}));
}

TEST_F(RuvoGit, FiltersOfTheTreeListing) {
  repo.write("keep.md", "kept\n");
  repo.write("empty.md", "");
  repo.write("big.md", std::string(20000, 'x'));
  std::string zero(9000, 'a');
  // This file and the next differ only in where the zero byte sits. At offset 100 it gets the file
  // skipped, at 8500 it goes unnoticed, so only a leading part of the content is searched.
  zero[100] = '\0';
  repo.write("zero.md", zero);
  std::string late(9000, 'a');
  late[8500] = '\0';
  repo.write("late.md", late);
  // A listed name counts at any depth, and for a plain file such as `dist` too. Folder names are
  // compared with their case, so `Dist/read.md` stays, while `app.MIN.JS` is dropped in spite of
  // its capitals.
  for (const char* path : {"node_modules/x.md", "a/target/y.md", "dist", "src/__pycache__/z.md",
                           "app.MIN.JS", "Dist/read.md"}) {
    repo.write(path, "content\n");
  }
  std::filesystem::create_symlink("keep.md", repo / "link.md");
  repo.commit("one");
  // Mode 160000 marks a submodule. The entry is written straight into the index, so no second
  // repository is needed.
  repo.git({"update-index", "--add", "--cacheinfo", "160000," + head("main") + ",module"});
  // `commit` would not do here: its `git add -A` stages what is in the folder, where `module` does
  // not exist.
  repo.git({"commit", "-q", "-m", "submodule"});

  CorpusOptions options;
  // The limit lies between the 9,000 bytes of the two zero-byte files and the 20,000 of `big.md`,
  // so only the latter fails on size.
  options.max_bytes = 10000;
  Corpus corpus = read({"main"}, std::nullopt, options);
  EXPECT_EQ(keys_of(corpus), (Keys{"Dist/read.md", "keep.md", "late.md"}));
  EXPECT_EQ(corpus.files_skipped, 3u);  // empty, too big, zero byte early
}

TEST_F(RuvoGit, ExtensionsAndExcludesOnRepositoryPaths) {
  for (const char* path : {"notes/README.MD", "notes.old/README", ".md", "tests/a.md", "tests/b/c.md",
                           "src/tests", "src/d.md"}) {
    repo.write(path, "content\n");
  }
  repo.commit("one");
  CorpusOptions options;
  // The extension matches in either case, and a file named just `.md` has it too. The dot in
  // `notes.old/README` belongs to the folder and gives no extension.
  options.ext = {"md"};
  EXPECT_EQ(keys_of(read({"main"}, std::nullopt, options)),
            (Keys{".md", "notes/README.MD", "src/d.md", "tests/a.md", "tests/b/c.md"}));
  options.ext = {};
  // The glob is matched from the root of the repository, so it empties `tests` at every depth but
  // leaves `src/tests`.
  options.exclude = {"tests/**"};
  EXPECT_EQ(keys_of(read({"main"}, std::nullopt, options)),
            (Keys{".md", "notes.old/README", "notes/README.MD", "src/d.md", "src/tests"}));
  // `tests` matches a file by its own name, which takes out `src/tests` but not the files inside
  // the folder `tests`. `notes/` takes out nothing.
  options.exclude = {"tests", "notes/"};
  EXPECT_EQ(keys_of(read({"main"}, std::nullopt, options)),
            (Keys{".md", "notes.old/README", "notes/README.MD", "src/d.md", "tests/a.md", "tests/b/c.md"}));
  // The bracket is never closed; the bad glob is an error of the read, not a pattern that matches
  // nothing.
  options.exclude = {"a[b"};
  sorvani::Result<Corpus> bad = read_git_revisions(dir(), must_refs({"main"}), false, options);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "bad --exclude glob a[b");
}

TEST_F(RuvoGit, ABaseIsReadWholeAndOtherRefsOnlyForWhatTheyChanged) {
  repo.write("shared.md", "shared\n");
  repo.write("doomed.md", "doomed\n");
  repo.commit("one");
  repo.git({"checkout", "-q", "-b", "feature"});
  repo.write("new.md", "new on feature\n");
  repo.write("shared.md", "changed on feature\n");
  std::filesystem::remove(repo / "doomed.md");
  repo.commit("two");
  repo.git({"checkout", "-q", "main"});
  // Made on `main` after `feature` split off. Changes are counted from the split, so this file
  // does not pass for one that `feature` deleted.
  repo.write("main-only.md", "later on main\n");
  repo.commit("three");

  Corpus corpus = read({"feature"}, "main");
  ASSERT_EQ(corpus.sources.size(), 2u);
  EXPECT_EQ(corpus.sources[0].rev, "main");
  EXPECT_FALSE(corpus.sources[0].changed);
  EXPECT_EQ(corpus.sources[1].changed, 3u);  // new, shared and the deleted one
  // `doomed.md` stays because the base still has it; its deletion on `feature` only adds to the
  // count of changes.
  EXPECT_EQ(keys_of(corpus),
            (Keys{"doomed.md", "main-only.md", "new.md", "shared.md@feature", "shared.md@main"}));
  EXPECT_EQ(corpus.revs.at("new.md"), Revs{"feature"});

  // A ref without shared history is read whole.
  repo.git({"checkout", "-q", "--orphan", "alone"});
  // An orphan branch starts with the index of the branch before it. Clearing the index leaves the
  // files in the folder, so only `lonely.md` is added by name; `commit` would stage all of them
  // again.
  repo.git({"rm", "-rq", "--cached", "."});
  repo.write("lonely.md", "alone\n");
  repo.git({"add", "lonely.md"});
  repo.git({"commit", "-q", "-m", "orphan"});
  ::testing::internal::CaptureStderr();
  Corpus unrelated = read({"alone"}, "main");
  const std::string warned = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(warned, "ruvo: alone shares no history with the base; reading all of it\n");
  EXPECT_FALSE(unrelated.sources[1].changed);
  EXPECT_TRUE(keys_of(unrelated).contains("lonely.md"));
}

TEST_F(RuvoGit, ASubfolderTargetStillReadsTheWholeTree) {
  repo.write("top.md", "top\n");
  repo.write("sub/inner.md", "inner\n");
  repo.commit("one");
  std::vector<Source> sources = must_refs({"main"});
  sorvani::Result<Corpus> corpus =
      read_git_revisions(std::filesystem::canonical(repo / "sub"), sources, false, {});
  ASSERT_TRUE(corpus);
  // Keys are relative to the root of the repository, not to the folder given, hence
  // `sub/inner.md`.
  EXPECT_EQ(keys_of(*corpus), (Keys{"sub/inner.md", "top.md"}));
}

TEST_F(RuvoGit, NothingLeftToReadStillEndsCleanly) {
  repo.write("image.png", "png\n");
  repo.commit("one");
  Corpus corpus = read({"main"});
  EXPECT_TRUE(corpus.entities.empty());
  // The content is plain text, so the name alone rules the file out, and files ruled out by name
  // are not counted as skipped.
  EXPECT_EQ(corpus.files_skipped, 0u);
}

TEST_F(RuvoGit, RunGitGivesOutputOrGitsComplaint) {
  repo.write("a.md", "a\n");
  repo.commit("one");
  sorvani::Result<std::string> out = run_git(dir(), {"rev-parse", "--abbrev-ref", "HEAD"});
  ASSERT_TRUE(out);
  // The output comes back as git printed it, final line feed included.
  EXPECT_EQ(*out, "main\n");
  sorvani::Result<std::string> bad = run_git(dir(), {"cat-file", "-p", "nope:x"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("git cat-file -p nope:x: fatal: ")) << bad.error().message;
}

// A stand-in for git whose tree listing and cat-file replies the test
// writes, to see the batch reader meet broken replies.
class FakeGit {
 public:
  // With `reads_input` it answers once it has read every request;
  // without, it answers at once and never reads.
  FakeGit(const std::string& listing, const std::string& replies, bool reads_input) {
    sorvani::testing::write_bytes(folder_ / "listing", {listing.begin(), listing.end()});
    sorvani::testing::write_bytes(folder_ / "replies", {replies.begin(), replies.end()});
    // `shift 2` drops the two arguments in front of the subcommand, so `$1` is `ls-tree` or
    // `cat-file`. `/bin/cat` is named in full because PATH will hold nothing but the script's own
    // folder.
    sorvani::testing::write_text(folder_ / "bin/git",
                                 "#!/bin/sh\nshift 2\ncase \"$1\" in\n"
                                 "  ls-tree) /bin/cat '" + (folder_ / "listing").string() + "' ;;\n"
                                 "  cat-file) " + std::string(reads_input ? "/bin/cat >/dev/null; " : "") +
                                 "/bin/cat '" + (folder_ / "replies").string() + "' ;;\n"
                                 "  *) exit 1 ;;\nesac\n");
    std::filesystem::permissions(folder_ / "bin/git", std::filesystem::perms::owner_all);
    saved_path_ = ::getenv("PATH");
    ::setenv("PATH", (folder_ / "bin").c_str(), 1);
  }
  // Runs before `folder_` is destroyed, so PATH never names a folder that is gone.
  ~FakeGit() { ::setenv("PATH", saved_path_.c_str(), 1); }

 private:
  sorvani::testing::TempFolder folder_;
  std::string saved_path_;
};

// Pads the number with `a` to the 40 characters of an object name: 1 becomes 39 letters and "1".
std::string object_name(std::size_t i) {
  std::string hex = std::to_string(i);
  return std::string(40 - hex.size(), 'a') + hex;
}

// The commit given here need not exist, as the script never looks at it. `fake` lives until the
// return, so PATH is restored for the caller.
sorvani::Result<Corpus> read_through_fake(const std::string& listing, const std::string& replies,
                                          bool reads_input = true) {
  sorvani::testing::TempFolder dir;
  FakeGit fake(listing, replies, reads_input);
  sorvani::Result<Corpus> corpus = read_git_revisions(dir.path(), {{"main", "c0ffee", std::nullopt}}, false, {});
  EXPECT_EQ(children_of_this_process(), "");
  return corpus;
}

TEST(RuvoGitBatch, BrokenRepliesAreErrorsAndLeaveNoChildBehind) {
  const std::string one = "100644 blob " + object_name(1) + "     5\ta.md";
  // The listing ends each entry with a zero byte. It is added as a counted string, because a "\0"
  // literal would append nothing.
  std::string listing = one + std::string(1, '\0');

  // The header promises 100 bytes but only the five of "short" follow before the output ends.
  sorvani::Result<Corpus> cut = read_through_fake(listing, object_name(1) + " blob 100\nshort");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message, "failed to fill whole buffer");

  sorvani::Result<Corpus> bad_text = read_through_fake(listing, object_name(1) + " blob \xFF\n");
  ASSERT_FALSE(bad_text);
  EXPECT_EQ(bad_text.error().message, "stream did not contain valid UTF-8");

  // An object that git reports as missing is not an error: the read succeeds and counts the file
  // as skipped.
  sorvani::Result<Corpus> missing = read_through_fake(listing, object_name(1) + " missing\n");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->files_skipped, 1u);
}

TEST(RuvoGitBatch, AGitThatStopsReadingFailsTheWriter) {
  std::string listing;
  // At 41 bytes a request, name and line feed, 20,000 of them make 820,000 bytes. That is far more
  // than a Linux pipe holds by default, so the writer is still busy when the script exits without
  // reading.
  for (std::size_t i = 0; i < 20000; ++i) {
    listing += "100644 blob " + object_name(i) + " 5\tf" + std::to_string(i) + ".md";
    listing += '\0';
  }
  sorvani::Result<Corpus> corpus = read_through_fake(listing, "", false);
  ASSERT_FALSE(corpus);
  // The replies are empty too, but the error reported is the writer's, not that of the short read.
  EXPECT_EQ(corpus.error().message, "Broken pipe (os error 32)");
}

}  // namespace
}  // namespace ruvo::corpus
