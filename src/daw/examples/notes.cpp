/*
 * Reads, writes and edits the notes JSON of a project's sound examples, with the loads, saves and
 * updates all going through the single store behind notes_store(). The folder scan strips the
 * suffix from each listed name and hands the slug to the single load, so both agree on what counts
 * as an example. The remaining functions touch no files: they check names, build paths, order
 * entries and hits, and cut marked hits into short time spans.
 */
#include "daw/examples/notes.h"

#include <algorithm>
#include <cmath>
#include <compare>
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
  // Built on the first call, once even if several threads arrive together, and kept to the end of
  // the program, so the returned reference stays valid.
  static fs::DocumentStore<Notes> store(fs::DocumentFormat<Notes>{
      "notes.json",
      kNotesReadLimit,
      [](std::string_view bytes) -> Result<Notes> {
        auto notes = read_json_bytes<Notes>(bytes);
        if (!notes) return Error(notes.error().text());
        return std::move(notes).value();
      },
      [](const Notes& notes) { return write_json_pretty(notes); },
      {}});
  return store;
}

// A slug holding "/" or a NUL byte could name a file elsewhere.
bool stays_in_folder(std::string_view slug) {
  // Looser than is_valid_slug: a name with a space still passes, so such a file can be loaded.
  return slug.find('/') == std::string_view::npos && slug.find('\0') == std::string_view::npos;
}

// "<slug>.notes.json" for a slug an upload could have made.
bool is_notes_name(std::string_view name) {
  // The suffix test must come first, since without it the subtraction could wrap on a shorter
  // name. A bare ".notes.json" leaves an empty slug, which is_valid_slug refuses.
  return name.ends_with(kNotesSuffix) &&
         is_valid_slug(name.substr(0, name.size() - kNotesSuffix.size()));
}

}  // namespace

bool is_valid_slug(std::string_view text) {
  // all_of is true for an empty range, so empty text needs its own refusal.
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
  });
}

bool is_stored_audio_name(std::string_view original, std::string_view slug) {
  // Demands at least one character after the dot and keeps the index below in range. For slug
  // "kick", "kick.wav" passes, while "kick." (5 characters, not more than 4 + 1) and "kick.tar.gz"
  // (a second dot) fail.
  if (!original.starts_with(slug) || original.size() <= slug.size() + 1) return false;
  if (original[slug.size()] != '.') return false;
  for (char c : original.substr(slug.size() + 1)) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

Path examples_folder(const Path& project) { return project / "examples"; }

Path example_notes_path(const Path& project, std::string_view slug) {
  return examples_folder(project) / (std::string(slug) + std::string(kNotesSuffix));
}

Path decoded_example_path(const Path& project, std::string_view slug) {
  return examples_folder(project) / ".decoded" / (std::string(slug) + ".wav");
}

std::optional<ExampleEntry> load_example_notes(const Path& project, std::string_view slug) {
  if (!stays_in_folder(slug)) return std::nullopt;
  Result<Notes> notes = notes_store().load(example_notes_path(project, slug));
  if (!notes) return std::nullopt;
  return ExampleEntry{std::string(slug), std::move(notes).value()};
}

std::vector<ExampleEntry> read_example_notes(const Path& project) {
  std::vector<ExampleEntry> entries;
  auto listing = fs::list_folder(examples_folder(project));
  if (!listing) return entries;
  for (const auto& entry : *listing) {
    // name and slug only view the listing's entry; load_example_notes copies the slug into its own
    // string, so the results outlive the listing.
    const std::string_view name = entry.name;
    if (!text::is_valid_utf8(name) || !name.ends_with(kNotesSuffix)) continue;
    const std::string_view slug = name.substr(0, name.size() - kNotesSuffix.size());
    if (auto loaded = load_example_notes(project, slug)) entries.push_back(std::move(*loaded));
  }
  return entries;
}

void sort_examples(std::vector<ExampleEntry>& entries) {
  // Byte order puts capitals before small letters and compares digits singly: "Zap" comes before
  // "kick", and "kick10" before "kick2".
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ExampleEntry& a, const ExampleEntry& b) { return a.slug < b.slug; });
}

Status write_example_notes(const Path& project, std::string_view slug, const Notes& notes) {
  const Path file = example_notes_path(project, slug);
  // save yields a value only on failure, so the true branch is the error path.
  if (auto failed = notes_store().save(file, notes)) {
    return fs::save_failure(project, file, Error(failed->message));
  }
  return {};
}

// Test the optional first, then the Result inside it: the inner one holds either a failure or the
// notes as changed.
std::optional<Result<ExampleEntry>> update_example_notes(
    const Path& project, std::string_view slug, const std::function<void(Notes&)>& change) {
  if (!stays_in_folder(slug)) return std::nullopt;
  Result<Notes> updated =
      notes_store().update(example_notes_path(project, slug), [&change](Notes& notes) {
        change(notes);
        // Reports success whatever the callback did, so a change cannot call off the save through
        // a return value.
        return ok_status();
      });
  if (!updated) {
    // Gone or broken between the look and the change: no example either.
    if (updated.error().kind == ErrorKind::not_found) return std::nullopt;
    return Result<ExampleEntry>(
        fs::save_failure(project, example_notes_path(project, slug), std::move(updated).error()));
  }
  return Result<ExampleEntry>(ExampleEntry{std::string(slug), std::move(updated).value()});
}

void own_example_documents(fs::DocumentOwners& owners) {
  owners.own(fs::DocumentRoot::project, {"examples", is_notes_name}, notes_store());
}

void sort_hits(std::vector<Hit>& hits) {
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    // Plain < would break the ordering stable_sort relies on if a time were NaN.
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
    // The window tests only the hit's start and does not clip its span: with a window ending at
    // 2.0, a hit at 1.95 gives 1.95 to 2.07.
    spans.emplace_back(hit.t, hit.t + 0.12);
  }
  return spans;
}

}  // namespace sorvani::examples
