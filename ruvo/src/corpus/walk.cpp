/*
 * Collects the text files under a target and passes them to build_entities. walk_working_tree
 * takes a regular file directly; for a folder it compiles the excludes, loads the ignore files of
 * the folders above and starts Walk::visit_folder, which recurses. Each folder visited pushes its
 * Level, filters its entries through left_out and pops the Level again, so `levels` holds exactly
 * the chain from the root folder to the current one, the order ignore_verdict relies on. Files
 * that pass go through visit_file, which adds their text or counts them as skipped.
 */
#include "corpus/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/fs/fs.h"
#include "base/text/text.h"
#include "corpus/entity_builder.h"

namespace ruvo::corpus {

// Entries must be lower case, since has_skipped_suffix lower-cases the path first. The array size
// must equal the number of entries: a spare element would be an empty suffix, which every path
// ends with.
const std::array<std::string_view, 52> kSkippedSuffixes = {
    ".lock", "-lock.json", ".min.js", ".min.css", ".map", ".svg", ".pdf", ".png", ".jpg",
    ".jpeg", ".gif", ".ico", ".webp", ".woff", ".woff2", ".ttf", ".otf", ".eot", ".zip",
    ".gz", ".tgz", ".tar", ".bin", ".exe", ".dll", ".so", ".dylib", ".wasm", ".pyc",
    ".class", ".jar", ".o", ".a", ".rlib", ".aux", ".log", ".bbl", ".blg", ".out", ".toc",
    ".fls", ".fdb_latexmk", ".nav", ".snm", ".synctex.gz", ".ttls", ".jsonl", ".npy", ".npz",
    ".parquet", ".sqlite", ".db"};

// Compared with a folder's own name, case included; a file called "target" is not affected.
const std::array<std::string_view, 5> kSkippedDirNames = {"dist", "target", "__pycache__",
                                                          "node_modules", "site-packages"};

namespace {

// The zero-byte test looks this far into a file.
constexpr std::size_t kBinaryProbeBytes = 8000;
// Ignore files larger than this are not read: no real one comes close.
constexpr std::uint64_t kIgnoreFileLimit = 16 << 20;

// Link and Other entries are neither entered nor read, so a link back up the tree cannot make the
// walk loop.
enum class EntryKind { Folder, File, Link, Other };

// The ignore files of one folder, from the target's farthest ancestor down
// to the folder being walked.
struct Level {
  std::string dir;          // absolute, no final "/" ("" for the root folder)
  IgnoreRules dot_ignore;   // .ignore
  IgnoreRules gitignore;    // .gitignore
  IgnoreRules git_exclude;  // .git/info/exclude of a repository's root
  bool repository_root = false;
};

// Ignore files, git's pointers and notes are read only when they are
// regular files: a repository can commit `.gitignore -> /dev/stdin`, and a
// FIFO or a device would hold the walk forever.
IgnoreRules read_rules(const std::string& path) {
  sorvani::Result<std::string> contents = sorvani::fs::read_regular_file(path, kIgnoreFileLimit);
  // A file that cannot be read or is over the limit counts as having no rules.
  if (!contents) return {};
  return parse_ignore_file(*contents);
}

// Asks about the name itself without following a link, so a dangling link exists too.
bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The info/exclude file of the repository whose ".git" lies in `dir`: in
// ".git" itself, or for a linked worktree (".git" a file naming its git
// folder) in the common folder that worktree shares.
std::string git_exclude_path(const std::string& dir) {
  const std::string dot_git = dir + "/.git";
  struct stat info {};
  // stat follows links, so a ".git" that links to a folder counts as one.
  if (::stat(dot_git.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return dot_git + "/info/exclude";
  sorvani::Result<std::string> link = sorvani::fs::read_regular_file(dot_git, 1 << 16);
  if (!link || !link->starts_with("gitdir:")) return {};
  // 7 is the length of "gitdir:".
  std::string git_dir(sorvani::text::trim(std::string_view(*link).substr(7)));
  if (!git_dir.starts_with('/')) git_dir = dir + "/" + git_dir;
  // A worktree's folder "/r/.git/worktrees/w" with "../.." in commondir leads to
  // "/r/.git/worktrees/w/../../info/exclude", which is the file in "/r/.git". Without a commondir
  // file the named folder's own info/exclude is used.
  sorvani::Result<std::string> common = sorvani::fs::read_regular_file(git_dir + "/commondir", 1 << 16);
  if (common) {
    std::string common_dir(sorvani::text::trim(*common));
    if (!common_dir.starts_with('/')) common_dir = git_dir + "/" + common_dir;
    return common_dir + "/info/exclude";
  }
  return git_dir + "/info/exclude";
}

// The level of `dir`, given which of the special names the folder holds.
Level make_level(std::string dir, bool has_gitignore, bool has_dot_ignore, bool repository_root) {
  Level level;
  level.dir = std::move(dir);
  if (has_gitignore) level.gitignore = read_rules(level.dir + "/.gitignore");
  if (has_dot_ignore) level.dot_ignore = read_rules(level.dir + "/.ignore");
  level.repository_root = repository_root;
  if (repository_root) {
    // The path is empty for a root marked by ".jj" alone, where there is no ".git" to ask.
    const std::string exclude = git_exclude_path(level.dir);
    if (!exclude.empty()) level.git_exclude = read_rules(exclude);
  }
  return level;
}

// Looks the special names up one by one, for ancestors whose entries are not listed; visit_folder
// finds the same names in its listing.
Level probe_level(std::string dir) {
  const bool gitignore = exists(dir + "/.gitignore");
  const bool dot_ignore = exists(dir + "/.ignore");
  const bool repository = exists(dir + "/.git") || exists(dir + "/.jj");
  return make_level(std::move(dir), gitignore, dot_ignore, repository);
}

// The target's ancestors, farthest first.
std::vector<Level> ancestor_levels(const std::string& target) {
  std::vector<std::string> dirs;
  std::string dir = target;
  while (!dir.empty()) {
    // "/a/b" yields "/a" and then "", the root folder, where the loop ends. The target has to be
    // absolute, as every round needs a "/" to cut at. The target itself is not among the levels;
    // visit_folder adds it.
    dir.resize(dir.rfind('/'));
    dirs.push_back(dir);
  }
  std::vector<Level> levels;
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) levels.push_back(probe_level(*it));
  return levels;
}

// The path must lie below the level's folder. The extra 1 drops the slash, which also works for
// the root folder: "" and "/a/b" give "a/b".
std::string_view relative_to(std::string_view path, const Level& level) {
  return path.substr(level.dir.size() + 1);
}

// What the ignore files say about an entry: .ignore files first, nearest
// folder first; then .gitignore files up to the innermost repository's root
// (all of them outside a repository) and that repository's exclude file.
Verdict ignore_verdict(const std::vector<Level>& levels, std::string_view path, bool is_folder) {
  // This loop finishes before a .gitignore is asked, so a far .ignore outweighs a near .gitignore.
  // It does not stop at a repository's root either.
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
    if (it->dot_ignore.empty()) continue;
    const Verdict v = it->dot_ignore.decide(relative_to(path, *it), is_folder);
    if (v != Verdict::None) return v;
  }
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
    if (!it->gitignore.empty()) {
      const Verdict v = it->gitignore.decide(relative_to(path, *it), is_folder);
      if (v != Verdict::None) return v;
    }
    // Ends the search even when the exclude file is undecided, so a repository's files are not
    // judged by .gitignore files above its root.
    if (it->repository_root) return it->git_exclude.decide(relative_to(path, *it), is_folder);
  }
  return Verdict::None;
}

struct Walk {
  const CorpusOptions& options;
  const std::vector<IgnorePattern>& excludes;
  std::size_t target_length;  // of the target's path text, without a final "/"
  std::vector<Level> levels;
  std::vector<FileText> files;
  std::uint64_t skipped = 0;

  // Excludes are relative to the target, not to the folder being walked. Their order does not
  // matter, since parse_glob gives no negated patterns.
  bool excluded(std::string_view path, bool is_folder) const {
    const std::string_view relative = path.substr(target_length + 1);
    return std::any_of(excludes.begin(), excludes.end(), [&](const IgnorePattern& p) {
      return glob_matches(p, relative, is_folder);
    });
  }

  // An exclude wins over a "!" line of an ignore file. Hidden names are dropped only when no rule
  // decides, so "!.github" brings that folder back.
  bool left_out(std::string_view path, std::string_view name, bool is_folder) const {
    if (excluded(path, is_folder)) return true;
    const Verdict verdict = ignore_verdict(levels, path, is_folder);
    if (verdict == Verdict::Ignore) return true;
    return verdict == Verdict::None && name.starts_with('.');
  }

  void visit_file(const std::string& path) {
    const std::string key = sorvani::text::lossy_utf8(std::string_view(path).substr(target_length + 1));
    if (has_skipped_suffix(key)) {
      ++skipped;
      return;
    }
    if (!options.ext.empty()) {
      const std::size_t slash = key.rfind('/');
      const std::string_view name =
          std::string_view(key).substr(slash == std::string::npos ? 0 : slash + 1);
      // A dot in first place starts no extension: ".bashrc" has none, while "a.tar.gz" has "gz".
      const std::size_t dot = name.rfind('.');
      const std::string_view extension =
          dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
      // Not counted as skipped, unlike the suffix test above and the failed read below.
      if (!extension_wanted(extension, options.ext)) return;
    }
    std::optional<std::string> text = read_text_file(path, options.max_bytes);
    if (!text) {
      ++skipped;
      return;
    }
    files.push_back({key, key, std::move(*text)});
  }

  struct Entry {
    std::string name;
    EntryKind kind;
  };

  // The entries of a folder; false when it cannot be read.
  bool list(const std::string& dir, std::vector<Entry>& entries) {
    DIR* handle = ::opendir(dir.empty() ? "/" : dir.c_str());
    if (!handle) return false;
    while (true) {
      // readdir returns null both at the end and on failure, and leaves errno alone at the end;
      // clearing it before each call tells the two apart.
      errno = 0;
      const dirent* item = ::readdir(handle);
      if (!item) {
        // Saved first because closedir may change errno.
        const bool failed = errno != 0;
        ::closedir(handle);
        return !failed;
      }
      const std::string_view name = item->d_name;
      if (name == "." || name == "..") continue;
      EntryKind kind = EntryKind::Other;
      unsigned char type = item->d_type;
      // Some file systems do not report the type. lstat is used so that a link stays a link and is
      // not taken for the folder it points to.
      if (type == DT_UNKNOWN) {
        struct stat info {};
        if (::lstat((dir + "/" + item->d_name).c_str(), &info) != 0) {
          ++skipped;
          continue;
        }
        // Sockets, devices and the rest all become DT_FIFO, which the tests below leave as Other.
        type = S_ISDIR(info.st_mode)   ? DT_DIR
               : S_ISREG(info.st_mode) ? DT_REG
               : S_ISLNK(info.st_mode) ? DT_LNK
                                       : DT_FIFO;
      }
      if (type == DT_DIR) kind = EntryKind::Folder;
      if (type == DT_REG) kind = EntryKind::File;
      if (type == DT_LNK) kind = EntryKind::Link;
      entries.push_back({std::string(name), kind});
    }
  }

  // The listing is complete and its handle closed before the recursion starts, so a deep tree does
  // not hold one open directory per level.
  void visit_folder(const std::string& dir) {
    std::vector<Entry> entries;
    if (!list(dir, entries)) {
      ++skipped;
      return;
    }
    bool gitignore = false, dot_ignore = false, repository = false;
    for (const Entry& e : entries) {
      gitignore = gitignore || e.name == ".gitignore";
      dot_ignore = dot_ignore || e.name == ".ignore";
      repository = repository || e.name == ".git" || e.name == ".jj";
    }
    // Pushed before the entries are judged, because a folder's own ignore files apply to them. The
    // pop at the end has to balance it on every path, or the folders visited next would be judged
    // by the wrong rules.
    levels.push_back(make_level(dir, gitignore, dot_ignore, repository));
    for (const Entry& e : entries) {
      const std::string path = dir + "/" + e.name;
      const bool is_folder = e.kind == EntryKind::Folder;
      // A folder left out is not entered, so a "!" pattern for something inside it has no effect.
      if (left_out(path, e.name, is_folder)) continue;
      if (is_folder) {
        if (keep_walk_entry(sorvani::text::lossy_utf8(e.name), true, false)) visit_folder(path);
      } else if (e.kind == EntryKind::File) {
        visit_file(path);
      }
    }
    levels.pop_back();
  }
};

}  // namespace

bool has_skipped_suffix(std::string_view path) {
  const std::string lower = sorvani::text::ascii_lower(path);
  return std::any_of(kSkippedSuffixes.begin(), kSkippedSuffixes.end(),
                     [&](std::string_view suffix) { return lower.ends_with(suffix); });
}

// Turns down real folders only; files and links pass whatever their name.
bool keep_walk_entry(std::string_view name, bool is_folder, bool is_link) {
  if (!is_folder || is_link) return true;
  return std::find(kSkippedDirNames.begin(), kSkippedDirNames.end(), name) == kSkippedDirNames.end();
}

sorvani::Result<std::vector<IgnorePattern>> compile_excludes(const std::vector<std::string>& values) {
  std::vector<IgnorePattern> patterns;
  for (const std::string& value : values) {
    sorvani::Result<std::optional<IgnorePattern>> pattern = parse_glob(value);
    // The first bad value ends the whole call, and the message names it.
    if (!pattern) return std::move(pattern).error().context("bad --exclude glob " + value);
    if (*pattern) patterns.push_back(std::move(**pattern));
  }
  return patterns;
}

// Compares without case or leading dots, so ".TS" wants "ts". A value that is empty or just dots
// wants the files without an extension.
bool extension_wanted(std::string_view extension, const std::vector<std::string>& ext) {
  if (ext.empty()) return true;
  const std::string lower = sorvani::text::ascii_lower(extension);
  return std::any_of(ext.begin(), ext.end(), [&](const std::string& value) {
    std::string_view wanted = value;
    while (wanted.starts_with('.')) wanted.remove_prefix(1);
    return sorvani::text::ascii_lower(wanted) == lower;
  });
}

std::optional<std::string> text_of_bytes(std::string bytes) {
  if (bytes.empty()) return std::nullopt;
  const std::string_view probe = std::string_view(bytes).substr(0, kBinaryProbeBytes);
  // A zero byte past the probe does not make the file binary.
  if (probe.find('\0') != std::string_view::npos) return std::nullopt;
  if (sorvani::text::is_valid_utf8(bytes)) return bytes;
  return sorvani::text::lossy_utf8(bytes);
}

std::optional<std::string> read_text_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  struct stat info {};
  // The kind is asked before opening, as opening a FIFO can block. Empty and oversized files are
  // turned down by their size alone, without a read.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size == 0 || size > max_bytes) return std::nullopt;
  // The ceiling holds again while reading, for a file that grows meanwhile,
  // and so does the kind, for one swapped for a FIFO meanwhile.
  sorvani::Result<std::string> bytes = sorvani::fs::read_regular_file(path, max_bytes);
  if (!bytes) return std::nullopt;
  return text_of_bytes(std::move(*bytes));
}

std::string relative_key(const std::filesystem::path& root, const std::filesystem::path& path) {
  std::filesystem::path rest = path;
  const std::string root_text = root.native();
  const std::string& path_text = path.native();
  // The byte after the prefix must be a separator, or root "/a/b" would also claim "/a/bc". A path
  // outside the root keeps all its components, without a leading slash.
  if (!root_text.empty() && path_text.starts_with(root_text) &&
      (path_text.size() == root_text.size() || path_text[root_text.size()] == '/' ||
       root_text.back() == '/')) {
    rest = path_text.substr(root_text.size());
  }
  std::string key;
  for (const std::filesystem::path& component : rest) {
    const std::string& part = component.native();
    if (part.empty() || part == "/") continue;
    if (!key.empty()) key += '/';
    key += sorvani::text::lossy_utf8(part);
  }
  return key;
}

sorvani::Result<Corpus> walk_working_tree(const std::filesystem::path& target,
                                          const CorpusOptions& options) {
  Corpus corpus;
  corpus.root = target;
  std::vector<FileText> files;
  struct stat info {};
  const bool found = ::stat(target.c_str(), &info) == 0;
  // A file given as the target meets none of the walk's ignore, suffix or extension tests, and the
  // exclude values are not even parsed. For a bare "notes.md" the root is "." and the key stays
  // "notes.md".
  if (found && S_ISREG(info.st_mode)) {
    const std::filesystem::path root =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const std::string key = relative_key(root, target);
    if (std::optional<std::string> text = read_text_file(target, options.max_bytes)) {
      files.push_back({key, key, std::move(*text)});
    } else {
      corpus.files_skipped = 1;
    }
    corpus.entities = build_entities(std::move(files), options);
    return corpus;
  }

  // Parsed before the target's kind is looked at, so a bad glob fails even when the target does
  // not exist.
  sorvani::Result<std::vector<IgnorePattern>> excludes = compile_excludes(options.exclude);
  if (!excludes) return std::move(excludes).error();
  if (found && S_ISDIR(info.st_mode)) {
    std::string root = target.native();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // With the root folder as "", joining "/" and a name gives a single slash, and cutting length
    // + 1 bytes turns "/etc/x" into "etc/x".
    if (root == "/") root.clear();
    // The walk refers to `options` and `excludes` without copying, so both must outlive it.
    Walk walk{options, *excludes, root.size(), ancestor_levels(root), {}, 0};
    walk.visit_folder(root);
    files = std::move(walk.files);
    corpus.files_skipped = walk.skipped;
  }
  // A target that is missing, or neither file nor folder, arrives here with no files and is not an
  // error.
  corpus.entities = build_entities(std::move(files), options);
  return corpus;
}

}  // namespace ruvo::corpus
