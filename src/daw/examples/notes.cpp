#include "daw/examples/notes.h"

#include <string>

#include "base/fs/fs.h"
#include "base/text/text.h"

namespace sorvani::examples {
namespace {

// Notes are a few kilobytes; a file far beyond that is no notes file.
constexpr std::uint64_t kNotesReadLimit = 16ull << 20;

std::filesystem::path examples_dir(const std::filesystem::path& project) {
  return project / "examples";
}

}  // namespace

std::optional<ExampleEntry> load_example_notes(const std::filesystem::path& project,
                                               std::string_view slug) {
  if (slug.find('/') != std::string_view::npos || slug.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const auto path = examples_dir(project) / (std::string(slug) + std::string(kNotesSuffix));
  auto bytes = fs::read_regular_file(path, kNotesReadLimit);
  if (!bytes) return std::nullopt;
  auto notes = read_json_bytes<Notes>(*bytes);
  if (!notes) return std::nullopt;
  return ExampleEntry{std::string(slug), std::move(notes).value()};
}

std::vector<ExampleEntry> read_example_notes(const std::filesystem::path& project) {
  std::vector<ExampleEntry> entries;
  auto listing = fs::list_folder(examples_dir(project));
  if (!listing) return entries;
  for (const auto& entry : *listing) {
    const std::string_view name = entry.name;
    if (!text::is_valid_utf8(name) || !name.ends_with(kNotesSuffix)) continue;
    const std::string_view slug = name.substr(0, name.size() - kNotesSuffix.size());
    if (auto loaded = load_example_notes(project, slug)) entries.push_back(std::move(*loaded));
  }
  return entries;
}

}  // namespace sorvani::examples
