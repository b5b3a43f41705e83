/*
 * Gives a test a temporary folder and runs git there as a child process with a fixed environment.
 * `commit` goes through `git`, which turns a failed run into a test failure, while `git_succeeds`
 * hands the outcome back for the test to judge.
 */
#include "git_fixture.h"

#include <gtest/gtest.h>

#include "base/process/process.h"
#include "support/files.h"

namespace ruvo::corpus::testing {

// `root_` is declared after `folder_` in the class, so the folder already exists when its path is
// taken; swapping the two would read an unbuilt member.
GitFolder::GitFolder(bool init) : root_(folder_.path()) {
  if (init) git({"init", "-q", "-b", "main"});
}

void GitFolder::write(const std::string& relative, std::string_view text) const {
  sorvani::testing::write_text(root_ / relative, text);
}

std::vector<std::pair<std::string, std::string>> GitFolder::environment() const {
  return {{"HOME", home_.path().string()},
          {"XDG_CONFIG_HOME", home_.path().string()},
          {"GIT_CONFIG_NOSYSTEM", "1"},
          {"GIT_AUTHOR_NAME", "Test"},
          {"GIT_AUTHOR_EMAIL", "test@example.invalid"},
          {"GIT_COMMITTER_NAME", "Test"},
          {"GIT_COMMITTER_EMAIL", "test@example.invalid"}};
}

// Failures are recorded without stopping the test: a git that cannot start gives an empty string,
// one that exits badly still gives its output. `args` must not be empty, as its first element
// names the failed command.
std::string GitFolder::git(const std::vector<std::string>& args, const std::filesystem::path& dir) const {
  std::vector<std::string> argv{"git", "-C", (dir.empty() ? root_ : dir).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  sorvani::Result<sorvani::process::RunResult> ran =
      sorvani::process::run(argv, {.environment = environment()});
  if (!ran) {
    ADD_FAILURE() << "git: " << ran.error().message;
    return {};
  }
  if (!ran->success()) ADD_FAILURE() << "git " << args.front() << ": " << ran->err;
  return ran->out;
}

bool GitFolder::git_succeeds(const std::vector<std::string>& args, const std::filesystem::path& dir) const {
  std::vector<std::string> argv{"git", "-C", (dir.empty() ? root_ : dir).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  sorvani::Result<sorvani::process::RunResult> ran =
      sorvani::process::run(argv, {.environment = environment()});
  return ran && ran->success();
}

void GitFolder::commit(const std::string& message) const {
  git({"add", "-A"});
  // `--allow-empty` lets the commit succeed even when nothing was changed.
  git({"commit", "-q", "--allow-empty", "-m", message});
}

std::set<std::string> keys_of(const Corpus& corpus) {
  std::set<std::string> keys;
  for (const CorpusEntity& entity : corpus.entities) keys.insert(entity.key);
  return keys;
}

}  // namespace ruvo::corpus::testing
