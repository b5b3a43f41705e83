#include "daw/examples/notes.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/fs/document_store.h"
#include "base/fs/fs.h"
#include "base/text/text.h"

namespace sorvani::examples {
namespace {

// Notes are a few kilobytes; a file far beyond that is no notes file.
constexpr std::uint64_t kNotesReadLimit = 16ull << 20;

// The one writer of every example's notes file.
fs::DocumentStore<Notes>& notes_store() {
  static fs::DocumentStore<Notes> store(fs::DocumentFormat<Notes>{
      "notes",
      kNotesReadLimit,
      [](std::string_view bytes) -> Result<Notes> {
        auto notes = read_json_bytes<Notes>(bytes);
        if (!notes) return Error(notes.error().message);
        return std::move(notes).value();
      },
      [](const Notes& notes) { return write_json_pretty(notes); },
      {}});
  return store;
}

// Changes of one example's notes take turns: a load and the save of what
// it became are one step for every other change of the same file.
std::mutex& notes_lock(const Path& file) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard lock(guard);
  auto& slot = locks[file.string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

}  // namespace

bool is_valid_slug(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
  });
}

Path examples_folder(const Path& project) { return project / "examples"; }

Path example_notes_path(const Path& project, std::string_view slug) {
  return examples_folder(project) / (std::string(slug) + std::string(kNotesSuffix));
}

Path decoded_example_path(const Path& project, std::string_view slug) {
  return examples_folder(project) / ".decoded" / (std::string(slug) + ".wav");
}

std::optional<ExampleEntry> load_example_notes(const Path& project, std::string_view slug) {
  if (slug.find('/') != std::string_view::npos || slug.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  auto bytes = fs::read_regular_file(example_notes_path(project, slug), kNotesReadLimit);
  if (!bytes) return std::nullopt;
  auto notes = read_json_bytes<Notes>(*bytes);
  if (!notes) return std::nullopt;
  return ExampleEntry{std::string(slug), std::move(notes).value()};
}

std::vector<ExampleEntry> read_example_notes(const Path& project) {
  std::vector<ExampleEntry> entries;
  auto listing = fs::list_folder(examples_folder(project));
  if (!listing) return entries;
  for (const auto& entry : *listing) {
    const std::string_view name = entry.name;
    if (!text::is_valid_utf8(name) || !name.ends_with(kNotesSuffix)) continue;
    const std::string_view slug = name.substr(0, name.size() - kNotesSuffix.size());
    if (auto loaded = load_example_notes(project, slug)) entries.push_back(std::move(*loaded));
  }
  return entries;
}

void sort_examples(std::vector<ExampleEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ExampleEntry& a, const ExampleEntry& b) { return a.slug < b.slug; });
}

Status write_example_notes(const Path& project, std::string_view slug, const Notes& notes) {
  if (auto failed = notes_store().save(example_notes_path(project, slug), notes)) {
    return Error(failed->message);
  }
  return {};
}

std::optional<Result<ExampleEntry>> update_example_notes(
    const Path& project, std::string_view slug, const std::function<void(Notes&)>& change) {
  std::lock_guard lock(notes_lock(example_notes_path(project, slug)));
  std::optional<ExampleEntry> entry = load_example_notes(project, slug);
  if (!entry) return std::nullopt;
  change(entry->notes);
  if (Status written = write_example_notes(project, slug, entry->notes); !written) {
    return Result<ExampleEntry>(std::move(written).error());
  }
  return Result<ExampleEntry>(std::move(*entry));
}

void sort_hits(std::vector<Hit>& hits) {
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    return std::strong_order(a.t, b.t) < 0;
  });
}

std::vector<std::pair<double, double>> hit_spans(const std::vector<Hit>& hits,
                                                 std::string_view label,
                                                 std::optional<std::pair<double, double>> window) {
  std::vector<std::pair<double, double>> spans;
  for (const Hit& hit : hits) {
    if (hit.label != label) continue;
    if (window && !(window->first <= hit.t && hit.t < window->second)) continue;
    spans.emplace_back(hit.t, hit.t + 0.12);
  }
  return spans;
}

}  // namespace sorvani::examples
