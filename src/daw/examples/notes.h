#pragma once
// The notes of a project's sound examples: `examples/<slug>.notes.json`
// under the project folder, one per example, read as the examples list and
// the routes that work on one example need them.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "records/examples.h"

namespace sorvani::examples {

inline constexpr std::string_view kNotesSuffix = ".notes.json";

// `<project>/examples/<slug>.notes.json` read as the example's notes; none
// when the file is missing, unreadable, not a regular file or does not
// read as notes, and for a slug that could name a file elsewhere (one
// holding "/" or a NUL byte).
std::optional<ExampleEntry> load_example_notes(const std::filesystem::path& project,
                                               std::string_view slug);

// The notes of every example of the project that has a notes file, in the
// examples folder's listing order: each entry whose name is UTF-8 and ends
// with ".notes.json" gives the slug before that ending. Examples whose
// notes do not load, and a missing folder, give nothing. Never fails.
std::vector<ExampleEntry> read_example_notes(const std::filesystem::path& project);

}  // namespace sorvani::examples
