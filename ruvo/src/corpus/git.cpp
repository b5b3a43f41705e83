/*
 * Reads files from git commits into a corpus without touching a working tree. resolve_git_refs
 * turns branches and typed refs into a list of distinct commits, which read_git_revisions then
 * expects, with the base in front if there is one. For each commit list_tree adds the wanted blobs
 * to a shared table, by path and then by object name, so content that several refs share is kept
 * once with all their names. A single git cat-file then delivers the objects, and each readable
 * content gets a unique key before build_entities takes over.
 */
#include "corpus/git.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <set>
#include <thread>

#include "base/fs/fs.h"
#include "base/process/process.h"
#include "base/text/text.h"
#include "corpus/channel_texts.h"
#include "corpus/entity_builder.h"
#include "corpus/git_objects.h"
#include "corpus/walk.h"

namespace ruvo::corpus {
namespace {

using sorvani::Error;
using sorvani::Result;
using sorvani::Status;
using sorvani::fail;

// What git reads from its environment to choose a repository, its objects,
// its index or its refs (`git rev-parse --local-env-vars`, and the ref
// namespace). Set around ruvo, say by a hook or an editor that runs it,
// they would make git answer for another repository than the target.
const std::vector<std::string> kRepositoryVariables = {
    "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_CONFIG", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT",
    "GIT_OBJECT_DIRECTORY", "GIT_DIR", "GIT_WORK_TREE", "GIT_IMPLICIT_WORK_TREE", "GIT_GRAFT_FILE",
    "GIT_INDEX_FILE", "GIT_NO_REPLACE_OBJECTS", "GIT_REPLACE_REF_BASE", "GIT_PREFIX",
    "GIT_INTERNAL_SUPER_PREFIX", "GIT_SHALLOW_FILE", "GIT_COMMON_DIR", "GIT_NAMESPACE"};

// Used for both ways git is started here, run_git and read_objects, so that they look at the same
// repository.
sorvani::process::RunOptions git_options() { return {.unset_environment = kRepositoryVariables}; }

std::string decoded(std::string_view bytes) { return sorvani::text::lossy_utf8(bytes); }

std::string trimmed(std::string_view bytes) {
  return std::string(sorvani::text::trim(decoded(bytes)));
}

// A value on the command line that git would read as an option.
Result<std::string> refuse_option_like(const std::string& rev) {
  if (rev.starts_with('-')) return fail("not a git ref: " + rev + " (a ref never begins with \"-\")");
  return rev;
}

// `git rev-parse --verify <rev>^{commit}`: the commit a ref names.
Result<std::string> resolve_commit(const std::filesystem::path& dir, const std::string& rev) {
  // Checked before git sees it, because a ref such as "--all" would be parsed as an option and not
  // as a name.
  Result<std::string> checked = refuse_option_like(rev);
  if (!checked) return std::move(checked).error();
  // The "^{commit}" suffix makes git follow an annotated tag to its commit and fail for anything
  // that does not lead to one. The output ends in a line feed, which trimmed() removes, since
  // commit names are later compared as plain strings.
  Result<std::string> out = run_git(dir, {"rev-parse", "--verify", rev + "^{commit}"});
  if (!out) return std::move(out).error();
  return trimmed(*out);
}

// A ref before skipping and removal of duplicates: the name it is shown by and the commit it
// stands for.
struct Candidate {
  std::string name;
  std::string commit;
};

Result<std::vector<Candidate>> all_branch_candidates(const std::filesystem::path& dir) {
  Result<std::string> refs = run_git(
      dir, {"for-each-ref", "--format=%(refname:short)%09%(objectname)", "refs/heads", "refs/remotes"});
  if (!refs) return std::move(refs).error();
  // Kept in a variable of its own because split_lines returns views into it; the candidates copy
  // what they need.
  const std::string listing = decoded(*refs);
  std::vector<Candidate> candidates;
  for (std::string_view line : split_lines(listing)) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos || tab == 0) continue;
    const std::string_view name = line.substr(0, tab);
    // A remote's HEAD only points at another of its branches, so it would list that branch twice.
    if (name.ends_with("/HEAD")) continue;
    candidates.push_back({std::string(name), std::string(line.substr(tab + 1))});
  }
  Result<std::string> remotes = run_git(dir, {"remote"});
  if (!remotes) return std::move(remotes).error();
  const std::string remote_text = decoded(*remotes);
  const std::vector<std::string_view> remote_names = split_lines(remote_text);
  // git can shorten "refs/remotes/origin/HEAD" to plain "origin", which the suffix test above does
  // not catch. Names equal to a remote's name are therefore dropped too.
  std::erase_if(candidates, [&](const Candidate& c) {
    for (std::string_view remote : remote_names) {
      if (c.name == remote) return true;
    }
    return false;
  });
  return candidates;
}

// A skip value matches the whole name or its end after a "/": "main" skips "main" and
// "origin/main", but not "domain", where the character before the match is "m".
bool skipped_ref(const std::string& name, const std::vector<std::string>& skip_revs) {
  for (const std::string& skip : skip_revs) {
    if (name == skip) return true;
    if (name.size() > skip.size() && name.ends_with(skip) && name[name.size() - skip.size() - 1] == '/') {
      return true;
    }
  }
  return false;
}

// One distinct content of one path.
struct RevisionBlob {
  std::string object;
  std::uint64_t size = 0;
  std::vector<std::string> revs;
};

using PathTable = std::map<std::string, std::vector<RevisionBlob>>;

// The text after the last dot of the file name. A dot in a folder name does not count, so
// "v1.2/Makefile" has no extension, while ".gitignore" has "gitignore".
std::string_view git_extension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return {};
  return path.substr(dot + 1);
}

// Compares whole path components, the file name included, so a folder whose name merely contains a
// skipped name is still read.
bool in_skipped_folder(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    for (std::string_view name : kSkippedDirNames) {
      if (component == name) return true;
    }
    start = end + 1;
  }
  return false;
}

// The paths a ref changed since it branched off the base; none when it
// shares no history with it (after a warning).
Result<std::optional<std::set<std::string>>> changed_paths(const std::filesystem::path& dir,
                                                           const std::string& base_commit,
                                                           const Source& source) {
  Result<std::string> merge_base = run_git(dir, {"merge-base", base_commit, source.commit});
  // git merge-base exits with an error when there is no common ancestor, so a failure is answered
  // with the warning and not passed on. The empty optional means "no limit"; an empty set would
  // mean that nothing changed and nothing is read.
  if (!merge_base) {
    const std::string line = "ruvo: " + source.rev + " shares no history with the base; reading all of it\n";
    std::fputs(line.c_str(), stderr);
    return std::optional<std::set<std::string>>();
  }
  // Compares with the merge base and not with the base itself, so that later commits on the base
  // do not count as changes of this ref. Without rename detection a moved file is listed under
  // both its old and its new path, and -z delivers the paths unquoted.
  Result<std::string> diff = run_git(
      dir, {"diff", "--name-only", "--no-renames", "-z", trimmed(*merge_base), source.commit});
  if (!diff) return std::move(diff).error();
  std::set<std::string> paths;
  for (std::string_view piece : split_nul(*diff)) paths.insert(decoded(piece));
  return std::optional<std::set<std::string>>(std::move(paths));
}

Status list_tree(const std::filesystem::path& dir, const Source& source, const CorpusOptions& options,
                 const std::vector<IgnorePattern>& excludes,
                 const std::optional<std::set<std::string>>& changed, PathTable& table) {
  Result<std::string> listing = run_git(dir, {"ls-tree", "-r", "-z", "--long", "--full-tree", source.commit});
  if (!listing) return std::move(listing).error();
  for (TreeEntry& entry : read_tree_listing(*listing)) {
    const std::string& path = entry.path;
    // Leaves out submodules, which are listed as commits, and symbolic links (mode 120000), whose
    // blob holds only the target path.
    if (entry.type != "blob" || entry.mode == "120000") continue;
    bool excluded = false;
    for (const IgnorePattern& pattern : excludes) excluded = excluded || glob_matches(pattern, path, false);
    if (excluded || has_skipped_suffix(path) || in_skipped_folder(path)) continue;
    if (!options.ext.empty() && !extension_wanted(git_extension(path), options.ext)) continue;
    if (changed && !changed->contains(path)) continue;
    std::vector<RevisionBlob>& blobs = table[path];
    // The object name identifies the content, so equal names mean equal bytes. If two refs hold
    // the same file, the second only adds its rev to the existing entry; the refs are read in
    // order, so the first rev of an entry is the earliest one holding it.
    auto same = std::find_if(blobs.begin(), blobs.end(),
                             [&](const RevisionBlob& blob) { return blob.object == entry.object; });
    if (same != blobs.end()) {
      same->revs.push_back(source.rev);
    } else {
      blobs.push_back({std::move(entry.object), entry.size, {source.rev}});
    }
  }
  return sorvani::ok_status();
}

// The writer thread's outcome.
struct WriterOutcome {
  // Written by the writer thread alone and read only after it is joined, so it needs no lock.
  Status written;
  bool crashed = false;
};

// One `git cat-file --batch` for every requested object: a writer thread
// feeds the names while this thread reads the replies. The thread is
// always joined and git has always ended when this returns.
Result<std::map<std::string, std::string>> read_objects(const std::filesystem::path& dir,
                                                       const std::vector<std::string>& names,
                                                       std::uint64_t largest) {
  Result<sorvani::process::PipedChild> started =
      sorvani::process::PipedChild::start({"git", "-C", dir.string(), "cat-file", "--batch"}, git_options());
  if (!started) return std::move(started).error().context("cannot run git cat-file");
  sorvani::process::PipedChild& git = *started;

  std::string request;
  for (const std::string& name : names) {
    request += name;
    request += '\n';
  }
  WriterOutcome outcome;
  std::thread writer;
  try {
    // Writing all names before reading could block both sides: git stops taking input once its
    // output pipe is full. Closing the input tells git that no more names follow, so it can
    // finish. The inner catch is needed because an exception leaving a thread ends the whole
    // program.
    writer = std::thread([&outcome, request = std::move(request), input = git.take_input()]() mutable {
      try {
        outcome.written = input.write_all(request);
        input.close();
      } catch (...) {
        outcome.crashed = true;
      }
    });
  } catch (const std::exception& e) {
    return Error("cannot start the git cat-file writer", {e.what()});
  }

  const ByteSource output = [&git](char* into, std::size_t size) { return git.read_output(into, size); };
  Result<std::map<std::string, std::string>> contents = read_batch_replies(output, names.size(), largest);
  if (!contents) {
    // git may still be writing or waiting for input: end it so the writer
    // cannot wait on it forever.
    git.close_output();
    git.kill();
    writer.join();
    return contents;
  }
  git.close_output();
  // All requested replies have been read by now or the output has ended. The join must come before
  // `outcome` is looked at.
  writer.join();
  if (outcome.crashed) {
    git.kill();
    return fail("git cat-file writer panicked");
  }
  if (!outcome.written) {
    git.kill();
    return std::move(outcome.written).error();
  }
  Result<sorvani::process::ExitStatus> ended = git.wait();
  if (!ended) return std::move(ended).error();
  return contents;
}

// Claims a key no other content took: the preferred form, else the path
// with the whole first rev, else a numbered form.
std::string claim_key(std::set<std::string>& used, std::string preferred, const std::string& path,
                      const std::string& first_rev) {
  // With different contents of "a.txt" on "origin/main" and "fork/main", the first gets
  // "a.txt@main". The second wants the same key, finds it taken and becomes "a.txt@fork/main"; if
  // that were taken too, "~2", "~3" and so on would follow.
  if (used.insert(preferred).second) return preferred;
  std::string whole = path + "@" + first_rev;
  if (used.insert(whole).second) return whole;
  for (std::size_t n = 2;; ++n) {
    std::string numbered = whole + "~" + std::to_string(n);
    if (used.insert(numbered).second) return numbered;
  }
}

// Drops everything up to the first "/", so "origin/main" becomes "main". Different revs can end up
// equal, which claim_key sorts out.
std::string short_rev(const std::string& rev) {
  const std::size_t slash = rev.find('/');
  return slash == std::string::npos ? rev : rev.substr(slash + 1);
}

}  // namespace

Result<std::string> run_git(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"git", "-C", dir.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  Result<sorvani::process::RunResult> ran = sorvani::process::run(argv, git_options());
  if (!ran) return std::move(ran).error().context("cannot run git (is it on PATH?)");
  if (ran->exit_code != 0) {
    std::string message = "git";
    for (const std::string& arg : args) message += " " + arg;
    return fail(message + ": " + trimmed(ran->err));
  }
  // The raw bytes, not decoded: callers split some outputs at NUL bytes and decode the pieces
  // afterwards.
  return std::move(ran->out);
}

Result<std::vector<Source>> resolve_git_refs(const std::filesystem::path& dir,
                                             const std::vector<std::string>& revs, bool all_branches,
                                             const std::vector<std::string>& skip_revs,
                                             const std::optional<std::string>& base) {
  std::vector<Candidate> candidates;
  if (all_branches) {
    Result<std::vector<Candidate>> branches = all_branch_candidates(dir);
    if (!branches) return std::move(branches).error();
    candidates = std::move(*branches);
  }
  for (const std::string& rev : revs) {
    Result<std::string> commit = resolve_commit(dir, rev);
    if (!commit) return std::move(commit).error();
    candidates.push_back({rev, std::move(*commit)});
  }
  if (base) {
    Result<std::string> commit = resolve_commit(dir, *base);
    if (!commit) return std::move(commit).error();
    // Other names of the base commit go first, so that the base stays under the name it was given.
    // This has to happen before the insert, which would otherwise be undone, and before `commit`
    // is moved from.
    std::erase_if(candidates, [&](const Candidate& c) { return c.commit == *commit; });
    candidates.insert(candidates.begin(), {*base, std::move(*commit)});
  }
  std::vector<Source> sources;
  for (Candidate& candidate : candidates) {
    if (skipped_ref(candidate.name, skip_revs)) continue;
    // The first name of a commit wins. Branches come before typed refs, and git lists refs/heads
    // before refs/remotes, so a local "main" is kept over an "origin/main" at the same commit.
    const bool seen = std::any_of(sources.begin(), sources.end(),
                                  [&](const Source& s) { return s.commit == candidate.commit; });
    if (seen) continue;
    sources.push_back({std::move(candidate.name), std::move(candidate.commit), std::nullopt});
  }
  if (sources.empty()) return fail("no git refs to read in " + sorvani::fs::display(dir));
  return sources;
}

Result<Corpus> read_git_revisions(const std::filesystem::path& dir, std::vector<Source> sources,
                                  bool base_given, const CorpusOptions& options) {
  Result<std::vector<IgnorePattern>> excludes = compile_excludes(options.exclude);
  if (!excludes) return std::move(excludes).error();

  PathTable table;
  const std::string base_commit = base_given && !sources.empty() ? sources.front().commit : std::string();
  for (Source& source : sources) {
    std::optional<std::set<std::string>> changed;
    if (base_given && source.commit != base_commit) {
      Result<std::optional<std::set<std::string>>> paths = changed_paths(dir, base_commit, source);
      if (!paths) return std::move(paths).error();
      changed = std::move(*paths);
      // Counts every path git reports, including deleted ones and ones the filters in list_tree
      // leave out, so it can exceed the number of files read.
      if (changed) source.changed = changed->size();
    }
    Status listed = list_tree(dir, source, options, *excludes, changed, table);
    if (!listed) return std::move(listed).error();
  }

  std::set<std::string> requested;
  for (const auto& [path, blobs] : table) {
    for (const RevisionBlob& blob : blobs) {
      // Empty and oversized blobs are never requested. They are not found in `contents` below and
      // so count as skipped. The set asks for an object only once, even if several paths hold it.
      if (blob.size >= 1 && blob.size <= options.max_bytes) requested.insert(blob.object);
    }
  }
  Result<std::map<std::string, std::string>> contents =
      read_objects(dir, std::vector<std::string>(requested.begin(), requested.end()), options.max_bytes);
  if (!contents) return std::move(contents).error();

  Corpus corpus;
  corpus.root = dir;
  std::vector<FileText> files;
  std::set<std::string> used_keys;
  for (auto& [path, blobs] : table) {
    for (RevisionBlob& blob : blobs) {
      auto found = contents->find(blob.object);
      std::optional<std::string> text;
      if (found != contents->end()) text = text_of_bytes(found->second);  // one object may serve several paths
      if (!text) {
        // Counts contents, not files: a path with two unreadable versions adds two, however many
        // refs hold them.
        ++corpus.files_skipped;
        continue;
      }
      // A path with one content keeps its plain name. With several, each is marked with the first
      // rev that holds it, even when the others turn out to be unreadable.
      const std::string preferred = blobs.size() == 1 ? path : path + "@" + short_rev(blob.revs.front());
      std::string key = claim_key(used_keys, preferred, path, blob.revs.front());
      // Must come before the push_back, which moves the key away.
      corpus.revs[key] = blob.revs;
      files.push_back({std::move(key), path, std::move(*text)});
    }
  }
  corpus.entities = build_entities(std::move(files), options);
  corpus.sources = std::move(sources);
  return corpus;
}

}  // namespace ruvo::corpus
