/*
 * Finds a file's store by turning its path into names below a root and comparing them with the
 * registered patterns. roots_of gathers the candidate roots, owner_of searches them, and
 * save_named_file takes the result, writing through that store or, when it is null, as a program
 * file.
 */
#include "base/fs/document_owners.h"

#include <algorithm>

#include "base/fs/program_files.h"

namespace sorvani::fs {
namespace {

bool same_pattern(const NamePattern& a, const NamePattern& b) {
  // Tests are compared by function address, so two functions that accept the same names still make
  // different patterns.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const NameRule& x, const NameRule& y) {
    return x.literal == y.literal && x.accepts == y.accepts;
  });
}

bool matches(const NamePattern& pattern, const std::vector<std::string>& names) {
  // A pattern covers one exact depth: three rules never match a file two or four names down.
  if (pattern.size() != names.size()) return false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!pattern[i].matches(names[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<std::string>> names_below(const Path& root, const Path& file) {
  // The root itself is turned away because its relative path is ".", which would pass for a name.
  if (!lies_within(root, file) || root == file) return std::nullopt;
  std::vector<std::string> names;
  for (const Path& name : file.lexically_relative(root)) names.push_back(name.string());
  return names;
}

DocumentSave save_named_file(TextDocumentStore* owner, const Path& file, std::string_view text,
                             const SaveCheck& still) {
  if (owner) return owner->save_text(file, text, still);
  DocumentSave refused;
  // Keeps the check's own outcome beside the Status the writer understands, so a Changed fault
  // comes back as such and is not flattened into NotSaved.
  const auto checked = [&still, &refused]() -> Status {
    if (still) refused = still();
    return refused ? fail(refused->message) : ok_status();
  };
  if (Status written = write_program_file(file, text, checked); !written) {
    if (refused) return refused;
    return DocumentError{DocumentFault::NotSaved, written.error().message};
  }
  return std::nullopt;
}

DocumentRoots roots_of(const Path& file, const std::optional<Path>& open_project,
                       const Path& home, const Path& projects) {
  DocumentRoots roots;
  if (open_project) {
    if (Result<Path> open = real_path(*open_project)) roots.projects.push_back(std::move(*open));
  }
  if (Result<Path> folder = real_path(projects)) {
    if (std::optional<std::vector<std::string>> names = names_below(*folder, file)) {
      // With projects at /h/projects and the file /h/projects/a/b.json, the holder is
      // /h/projects/a. The names are never empty here, since names_below gives none for the root
      // itself.
      const Path holder = *folder / names->front();
      if (roots.projects.empty() || roots.projects.front() != holder) roots.projects.push_back(holder);
    }
  }
  if (Result<Path> canonical = real_path(home)) roots.home = std::move(*canonical);
  return roots;
}

void DocumentOwners::own(DocumentRoot root, NamePattern pattern, TextDocumentStore& store) {
  own_as(Owned{root, std::move(pattern), &store, nullptr});
}

void DocumentOwners::own(DocumentRoot root, NamePattern pattern,
                         std::shared_ptr<TextDocumentStore> store) {
  TextDocumentStore* held = store.get();
  own_as(Owned{root, std::move(pattern), held, std::move(store)});
}

void DocumentOwners::own_as(Owned owned) {
  for (Owned& earlier : owned_) {
    if (earlier.root == owned.root && same_pattern(earlier.pattern, owned.pattern)) {
      // Replacing in place keeps the entry's index and search position, and drops the registry's
      // share in a store it kept.
      earlier = std::move(owned);
      return;
    }
  }
  owned_.push_back(std::move(owned));
}

TextDocumentStore* DocumentOwners::owner_of(const Path& file, const DocumentRoots& roots) const {
  const std::optional<std::size_t> index = index_of(file, roots);
  return index ? owned_[*index].store : nullptr;
}

std::optional<std::size_t> DocumentOwners::index_of(const Path& file, const DocumentRoots& roots) const {
  auto owned_below = [&](DocumentRoot kind, const Path& root) -> std::optional<std::size_t> {
    const std::optional<std::vector<std::string>> names = names_below(root, file);
    if (!names) return std::nullopt;
    // Where patterns overlap, the earliest registered one wins.
    for (std::size_t i = 0; i < owned_.size(); ++i) {
      if (owned_[i].root == kind && matches(owned_[i].pattern, *names)) return i;
    }
    return std::nullopt;
  };
  // Projects go before home, so a file below both is tried against project patterns first.
  for (const Path& project : roots.projects) {
    if (std::optional<std::size_t> index = owned_below(DocumentRoot::project, project)) return index;
  }
  if (roots.home) return owned_below(DocumentRoot::home, *roots.home);
  return std::nullopt;
}

std::string DocumentOwners::describe(std::size_t index) const {
  // Throws std::out_of_range for an index not below size().
  const Owned& owned = owned_.at(index);
  std::string text = owned.root == DocumentRoot::project ? "project: " : "home: ";
  for (std::size_t i = 0; i < owned.pattern.size(); ++i) {
    const NameRule& rule = owned.pattern[i];
    text += (i ? "/" : "") + (rule.accepts ? std::string("<any>") : rule.literal);
  }
  return text;
}

}  // namespace sorvani::fs
