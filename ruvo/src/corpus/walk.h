#pragma once
// Reading a folder as it stands: a walk that honours the tree's ignore
// files (.gitignore, .ignore and .git/info/exclude, in the target, below it
// and above it), leaves hidden entries, links, build and package folders and
// the --exclude globs out, and reads every remaining small text file.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "corpus/entity.h"
#include "corpus/ignore.h"

namespace ruvo::corpus {

// File-name endings that never hold readable text (tested on the lower-cased
// path).
extern const std::array<std::string_view, 52> kSkippedSuffixes;
// Folders of builds and packages, never entered (exact names).
extern const std::array<std::string_view, 5> kSkippedDirNames;

// Whether the lower-cased path ends with one of the skipped endings.
bool has_skipped_suffix(std::string_view path);

// Whether the walk may go into an entry: false exactly for a folder (not a
// link) whose name is one of the skipped folder names.
bool keep_walk_entry(std::string_view name, bool is_folder, bool is_link);

// The --exclude values compiled, or "bad --exclude glob <value>" with the
// syntax error as its cause.
sorvani::Result<std::vector<IgnorePattern>> compile_excludes(const std::vector<std::string>& values);

// Whether a file's extension (after the last "." of its name; none when the
// only "." starts the name) is one of the --ext values, leading "." of the
// values removed and ASCII case ignored. An empty list accepts every file.
bool extension_wanted(std::string_view extension, const std::vector<std::string>& ext);

// The file's content as UTF-8 text (invalid sequences replaced), or nothing
// when it cannot be read, is empty or larger than `max_bytes`, or holds a
// zero byte among its first 8000.
std::optional<std::string> read_text_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// The same test on content already read.
std::optional<std::string> text_of_bytes(std::string bytes);

// `path` relative to `root`, components joined by "/" and made UTF-8.
std::string relative_key(const std::filesystem::path& root, const std::filesystem::path& path);

// Reads the target (a canonical absolute path) into a corpus.
sorvani::Result<Corpus> walk_working_tree(const std::filesystem::path& target,
                                          const CorpusOptions& options);

}  // namespace ruvo::corpus
