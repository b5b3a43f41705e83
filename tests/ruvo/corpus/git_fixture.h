#pragma once
// Real folders and git repositories made for a test, with git kept away
// from the machine's own configuration so that its answers depend on the
// test alone.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "corpus/entity.h"
#include "support/temp_folder.h"

namespace ruvo::corpus::testing {

class GitFolder {
 public:
  // A folder; `init` makes it a repository with branch "main".
  explicit GitFolder(bool init = true);

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path operator/(std::string_view name) const { return root_ / name; }

  // Writes a file, making its folders.
  void write(const std::string& relative, std::string_view text) const;

  // Runs git in `dir` (the root when empty); a failure fails the test.
  std::string git(const std::vector<std::string>& args, const std::filesystem::path& dir = {}) const;
  // Runs git and reports whether it succeeded, ignoring its output.
  bool git_succeeds(const std::vector<std::string>& args, const std::filesystem::path& dir = {}) const;

  // Stages everything and commits.
  void commit(const std::string& message) const;

  // The environment every git run of a test gets.
  std::vector<std::pair<std::string, std::string>> environment() const;

 private:
  sorvani::testing::TempFolder home_;
  sorvani::testing::TempFolder folder_;
  std::filesystem::path root_;
};

// The keys of the entities of a corpus.
std::set<std::string> keys_of(const Corpus& corpus);

}  // namespace ruvo::corpus::testing
