#pragma once
// The notes of a project's sound examples: `examples/<slug>.notes.json`
// under the project folder, one per example, with the stored audio beside
// it and the decoded cache in `examples/.decoded/<slug>.wav`. An example
// exists exactly when its notes file reads.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error/error.h"
#include "base/fs/document_owners.h"
#include "records/examples.h"

namespace sorvani::examples {

using Path = std::filesystem::path;

inline constexpr std::string_view kNotesSuffix = ".notes.json";
// examples/.<slug>.upload: an upload's claim of its slug.
inline constexpr std::string_view kUploadClaimSuffix = ".upload";

// A slug names files: only ASCII letters, digits, '-' and '_', never empty.
bool is_valid_slug(std::string_view text);

// The stored audio's name as the upload makes it: the slug, ".", letters
// and digits. Anything else in a notes file (a path, "..") is never
// removed.
bool is_stored_audio_name(std::string_view original, std::string_view slug);

Path examples_folder(const Path& project);
// <project>/examples/<slug>.notes.json
Path example_notes_path(const Path& project, std::string_view slug);
// <project>/examples/.decoded/<slug>.wav
Path decoded_example_path(const Path& project, std::string_view slug);

// `<project>/examples/<slug>.notes.json` read as the example's notes; none
// when the file is missing, unreadable, not a regular file or does not
// read as notes, and for a slug that could name a file elsewhere (one
// holding "/" or a NUL byte).
std::optional<ExampleEntry> load_example_notes(const Path& project, std::string_view slug);

// The notes of every example of the project that has a notes file, in the
// examples folder's listing order: each entry whose name is UTF-8 and ends
// with ".notes.json" gives the slug before that ending. Examples whose
// notes do not load, and a missing folder, give nothing. Never fails.
std::vector<ExampleEntry> read_example_notes(const Path& project);

// By slug, byte for byte (a prefix first); stable.
void sort_examples(std::vector<ExampleEntry>& entries);

// Writes the notes file whole through a temporary file and a rename, so a
// reader never meets half a file; the examples folder must exist. Fails
// with the file system's text.
Status write_example_notes(const Path& project, std::string_view slug, const Notes& notes);

// Loads, changes and saves one example's notes with no other save of the
// same notes in between. None when the example does not exist; the write's
// failure otherwise.
std::optional<Result<ExampleEntry>> update_example_notes(
    const Path& project, std::string_view slug, const std::function<void(Notes&)>& change);

// Registers the notes' one store with the files it owns,
// examples/<slug>.notes.json of every project.
void own_example_documents(fs::DocumentOwners& owners);

// Sorts hits by time (the total order of doubles; equal times keep their
// order).
void sort_hits(std::vector<Hit>& hits);

// One span (t, t + 0.12) per hit of exactly that label, in list order, with
// start <= t < end when a window is given.
std::vector<std::pair<double, double>> hit_spans(const std::vector<Hit>& hits,
                                                 std::string_view label,
                                                 std::optional<std::pair<double, double>> window);

}  // namespace sorvani::examples
