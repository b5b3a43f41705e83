/*
 * Checks ignore patterns both against git itself and against fixed answers. The agreement test
 * writes the files of a case into a fresh git folder, asks git check-ignore and the tree walk
 * about the same paths, and wants opposite answers for each path. The other tests call the glob
 * functions directly: single patterns with and without the folder flag, long inputs, and the exact
 * error for a malformed exclude glob.
 */
#include "corpus/ignore.h"

#include <gtest/gtest.h>

#include "base/process/process.h"
#include "corpus/walk.h"
#include "git_fixture.h"

namespace ruvo::corpus {
namespace {

using testing::GitFolder;

// The paths git itself calls ignored.
std::set<std::string> ignored_by_git(const GitFolder& folder, const std::vector<std::string>& paths) {
  // With --no-index git judges the paths by the patterns alone, whatever the index holds.
  std::vector<std::string> argv{"git", "-C", folder.root().string(), "check-ignore", "--no-index"};
  argv.insert(argv.end(), paths.begin(), paths.end());
  sorvani::Result<sorvani::process::RunResult> ran =
      sorvani::process::run(argv, {.environment = folder.environment()});
  // check-ignore exits with 0 when some path is ignored and with 1 when none is. Both are answers,
  // so only another status or a failed start counts as a failure.
  EXPECT_TRUE(ran && (ran->exit_code == 0 || ran->exit_code == 1)) << (ran ? ran->err : "");
  std::set<std::string> ignored;
  // EXPECT_TRUE does not leave the function, so a failed run has to return before its output is
  // read.
  if (!ran) return ignored;
  std::string_view out = ran->out;
  // One path per line: for "a.tmp\nd/b.tmp\n" the first pass stores "a.tmp" and drops six
  // characters. A last line without a newline is taken whole and empties the view, which ends the
  // loop.
  while (!out.empty()) {
    const std::size_t end = out.find('\n');
    ignored.emplace(out.substr(0, end));
    out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
  }
  return ignored;
}

struct AgreementCase {
  std::map<std::string, std::string> ignore_files;  // path -> contents
  // Each path is written as a regular file, so no path of a case may be a folder of another. That
  // is why "x/build" tests a file against the folder pattern "build/".
  std::vector<std::string> paths;
};

TEST(RuvoIgnore, TheWalkKeepsWhatGitDoesNotIgnore) {
  const AgreementCase cases[] = {
      {{{".gitignore", "*.tmp\n"}}, {"a.tmp", "d/b.tmp", "c.txt", "tmp"}},
      {{{".gitignore", "build/\n"}}, {"build/a.txt", "sub/build/b.txt", "buildfile.txt", "x/build"}},
      {{{".gitignore", "/build\n"}}, {"build/a.txt", "sub/build/b.txt"}},
      {{{".gitignore", "doc/*.txt\n"}}, {"doc/a.txt", "doc/x/b.txt", "other/doc/c.txt", "doc/a.md"}},
      {{{".gitignore", "**/foo\n"}}, {"foo", "a/foo", "a/b/foo", "a/foobar"}},
      {{{".gitignore", "a/**/b\n"}}, {"a/b", "a/x/b", "a/x/y/b", "a/bb", "c/a/b"}},
      {{{".gitignore", "abc/**\n"}}, {"abc/x", "abc/y/z", "abcd/x"}},
      {{{".gitignore", "**\n"}}, {"x", "y/z"}},
      {{{".gitignore", "*.tmp\n!keep.tmp\n"}}, {"a.tmp", "keep.tmp", "d/keep.tmp", "d/e.tmp"}},
      {{{".gitignore", "[a-c]*.txt\n[!x]?.md\n"}}, {"a1.txt", "d1.txt", "c/x.txt", "b1.md", "x1.md", "bb1.md"}},
      {{{".gitignore", "[[:digit:]]*.txt\n[]]x\n"}}, {"1a.txt", "a1.txt", "]x", "x"}},
      {{{".gitignore", "a?c.txt\n*.TXT\n"}}, {"abc.txt", "a/c.txt", "b.txt", "c.TXT"}},
      {{{".gitignore", "\\#hash.txt\n\\!bang.txt\n#comment.txt\n"}}, {"#hash.txt", "!bang.txt", "comment.txt"}},
      {{{".gitignore", "trail.txt   \nspace\\ \n"}}, {"trail.txt", "space ", "space"}},
      {{{".gitignore", "crlf.txt\r\nother.txt\r\n"}}, {"crlf.txt", "other.txt", "third.txt"}},
      {{{".gitignore", "foo/*\n!foo/bar\n"}}, {"foo/bar", "foo/baz"}},
      {{{".gitignore", "*\n!*/\n!*.md\n"}}, {"a.md", "a.txt", "d/b.md", "d/c.txt"}},
      {{{".gitignore", "dir/\n!dir/keep.txt\n"}}, {"dir/keep.txt", "dir/other.txt"}},
      {{{".gitignore", "[abc\nplain\n"}}, {"[abc", "a", "plain"}},
      {{{".gitignore", "*.txt\n"}, {"sub/.gitignore", "!*.txt\n"}}, {"a.txt", "sub/b.txt", "sub/deeper/c.txt"}},
      {{{".gitignore", "sub/x.txt\n"}, {"sub/.gitignore", "/y.txt\nz/\n"}},
       {"sub/x.txt", "sub/y.txt", "y.txt", "sub/deep/y.txt", "sub/z/w.txt"}},
  };
  for (const AgreementCase& c : cases) {
    GitFolder folder;
    std::string shown;
    for (const auto& [path, contents] : c.ignore_files) {
      folder.write(path, contents);
      shown += path + ": " + contents + " | ";
    }
    // All cases share the same checks below, so a failure message needs the ignore files to tell
    // which case it came from.
    SCOPED_TRACE(shown);
    // The files need some content, because the walk leaves out empty files whatever the patterns
    // say.
    for (const std::string& path : c.paths) folder.write(path, "text of " + path);
    const std::set<std::string> ignored = ignored_by_git(folder, c.paths);
    sorvani::Result<Corpus> corpus =
        walk_working_tree(std::filesystem::canonical(folder.root()), CorpusOptions{});
    ASSERT_TRUE(corpus);
    const std::set<std::string> kept = testing::keys_of(*corpus);
    for (const std::string& path : c.paths) {
      // For "*.tmp", git names a.tmp, so the walk must lack it; git does not name c.txt, so the
      // walk must have it.
      EXPECT_EQ(kept.contains(path), !ignored.contains(path)) << path;
    }
  }
}

// A pattern can fail to parse or parse to nothing. Both record a test failure as well as returning
// false, so an EXPECT_FALSE around this call cannot pass because of a broken pattern.
bool matches(std::string_view pattern, std::string_view path, bool folder = false) {
  sorvani::Result<std::optional<IgnorePattern>> parsed = parse_glob(pattern);
  EXPECT_TRUE(parsed && *parsed) << pattern;
  return parsed && *parsed && glob_matches(**parsed, path, folder);
}

TEST(RuvoIgnore, GlobsOnTheirOwn) {
  EXPECT_TRUE(matches("tests/**", "tests/a/b.rs"));
  // The pattern covers what lies below tests, not the folder itself.
  EXPECT_FALSE(matches("tests/**", "tests", true));
  // A pattern without a slash matches at any depth; a leading slash, as in "/top", ties it to the
  // top.
  EXPECT_TRUE(matches("*.md", "deep/er/x.md"));
  EXPECT_TRUE(matches("tests", "a/tests", true));
  EXPECT_FALSE(matches("build/", "build"));
  EXPECT_TRUE(matches("build/", "build", true));
  EXPECT_TRUE(matches("/top", "top"));
  EXPECT_FALSE(matches("/top", "a/top"));
  // Many stars against a long path that almost matches stay quick.
  EXPECT_FALSE(matches("*a*a*a*a*a*a*a*a*a*a*b", std::string(200, 'a')));
  // The path splits into 101 parts, 100 of them empty, and the last is "y", so no way of sharing
  // the parts among the stars can succeed.
  EXPECT_FALSE(matches("**/**/**/**/**/x", std::string(100, '/') + "y"));
}

TEST(RuvoIgnore, BadExcludeGlobs) {
  struct Case {
    std::string pattern, cause;
  } cases[] = {
      {"[", "unclosed character class; missing ']'"},
      {"a[b", "unclosed character class; missing ']'"},
      {"x\\", "dangling '\\'"},
      {"[[:nope:]]", "invalid character class name"},
  };
  for (const Case& c : cases) {
    // A good glob comes first, so the message has to name the glob that failed and not just the
    // first in the list.
    sorvani::Result<std::vector<IgnorePattern>> compiled = compile_excludes({"ok/*", c.pattern});
    ASSERT_FALSE(compiled) << c.pattern;
    EXPECT_EQ(compiled.error().message, "bad --exclude glob " + c.pattern);
    EXPECT_EQ(compiled.error().causes, std::vector<std::string>{c.cause});
  }
  // An empty glob is no error; it adds no pattern and so excludes nothing.
  sorvani::Result<std::vector<IgnorePattern>> empty = compile_excludes({""});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace ruvo::corpus
