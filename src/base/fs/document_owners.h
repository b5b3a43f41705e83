#pragma once
// Which store owns a stored document, by where it lies. Each store that
// owns documents registers the pattern of their paths (from a project
// folder or from the studio's home); a route that writes a file the
// producer names asks here first, so a document the studio keeps is read
// and checked as that document and written by its store, never around it.
//
//   owners.own(DocumentRoot::project, {"bounces", revision_name, "render.json"}, store);
//   if (TextDocumentStore* owner = owners.owner_of(file, roots)) owner->save_text(file, text);
//
// Patterns are matched against the canonical file (links resolved) below
// each root the caller names, so no spelling of a path (a link, "./",
// "a/../b") reaches a document around its store.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs/document_store.h"

namespace sorvani::fs {

// Where a pattern's first name lies.
enum class DocumentRoot {
  project,  // a project folder
  home,     // the studio's home
};

// One name of a pattern: a fixed name, or every name a test accepts (a
// revision folder's, a set's).
struct NameRule {
  NameRule(const char* name) : literal(name) {}  // NOLINT: patterns are written as lists of names
  NameRule(std::string_view name) : literal(name) {}  // NOLINT
  NameRule(bool (*test)(std::string_view)) : accepts(test) {}  // NOLINT

  bool matches(std::string_view name) const { return accepts ? accepts(name) : name == literal; }

  std::string literal;
  bool (*accepts)(std::string_view) = nullptr;
};

using NamePattern = std::vector<NameRule>;

// The roots a file may lie under, canonical: the project folders that
// could hold it and the home.
struct DocumentRoots {
  std::vector<Path> projects;
  std::optional<Path> home;
};

class DocumentOwners {
 public:
  DocumentOwners() = default;
  DocumentOwners(const DocumentOwners&) = delete;
  DocumentOwners& operator=(const DocumentOwners&) = delete;

  // `store` owns every file whose path below a root of that kind is the
  // pattern's names; it must outlive this registry. A later registration
  // of the same pattern takes the place of the earlier one (a state that
  // keeps documents in memory stands in front of their file store).
  void own(DocumentRoot root, NamePattern pattern, TextDocumentStore& store);
  // The same for a store made for this registry, which keeps it.
  void own(DocumentRoot root, NamePattern pattern, std::shared_ptr<TextDocumentStore> store);

  // The store that owns `file` (canonical) under one of `roots`; none for
  // a file of the producer's own.
  TextDocumentStore* owner_of(const Path& file, const DocumentRoots& roots) const;

  // The patterns owned, for the tests that try every owned document: how
  // many, which of them owns `file` (canonical) under one of `roots`, and
  // one pattern as text ("project: bounces/<any>/render.json").
  std::size_t size() const { return owned_.size(); }
  std::optional<std::size_t> index_of(const Path& file, const DocumentRoots& roots) const;
  std::string describe(std::size_t index) const;

 private:
  struct Owned {
    DocumentRoot root;
    NamePattern pattern;
    TextDocumentStore* store;
    std::shared_ptr<TextDocumentStore> kept;  // null for a store that lives elsewhere
  };

  void own_as(Owned owned);

  std::vector<Owned> owned_;
};

// Writes `text` to `file` (canonical) as a file route does: through
// `owner`, the store that owns it, which reads the text as its document
// first; any other file (a program, the producer's own notes) under the
// program writers' lock (program_files.h), held for the write alone, its
// folder made first. `still`, when given, is run under the lock of the
// file's writer just before the write (SaveCheck). Blocks.
DocumentSave save_named_file(TextDocumentStore* owner, const Path& file, std::string_view text,
                             const SaveCheck& still = {});

// The roots `file` (canonical) may lie under: the open project's folder
// when one is open, the folder of `projects` that holds it, and `home`;
// each made canonical, those that do not exist left out.
DocumentRoots roots_of(const Path& file, const std::optional<Path>& open_project,
                       const Path& home, const Path& projects);

// The names of `file` below `root` (both canonical), or none when it lies
// elsewhere or is the root itself.
std::optional<std::vector<std::string>> names_below(const Path& root, const Path& file);

}  // namespace sorvani::fs
