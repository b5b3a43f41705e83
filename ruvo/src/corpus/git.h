#pragma once
// Reading a repository's history without a checkout: the refs to read,
// resolved to commits, and the files of their trees straight from git's
// object store. git is always started from an argument list, never through
// a shell, and every child has ended when these functions return.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "corpus/entity.h"

namespace ruvo::corpus {

// Runs `git -C <dir> <args>` and returns its standard output. Fails with
// "cannot run git (is it on PATH?)" when git cannot be started, and with
// "git <args>: <git's complaint>" when it exits with an error.
sorvani::Result<std::string> run_git(const std::filesystem::path& dir,
                                     const std::vector<std::string>& args);

// The refs to read, in order, no two with the same commit; with a base,
// the base first. `dir` is the canonical target folder.
sorvani::Result<std::vector<Source>> resolve_git_refs(const std::filesystem::path& dir,
                                                      const std::vector<std::string>& revs,
                                                      bool all_branches,
                                                      const std::vector<std::string>& skip_revs,
                                                      const std::optional<std::string>& base);

// Reads the files of the refs (the first is the base when `base_given`: it
// is read whole, every other ref only for the paths it changed since
// branching off) into a corpus. A ref that shares no history with the base
// is read whole after a warning line on standard error.
sorvani::Result<Corpus> read_git_revisions(const std::filesystem::path& dir, std::vector<Source> sources,
                                           bool base_given, const CorpusOptions& options);

}  // namespace ruvo::corpus
