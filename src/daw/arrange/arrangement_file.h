#pragma once
// The arrangement record of a project, `.cache/arrangement.json`: written
// after every successful arrangement (compact JSON, through its store: a
// temporary file and a rename), read back by the arrangement route, and
// the report the browser is shown.

#include <filesystem>
#include <optional>

#include "base/error/error.h"
#include "base/json/value.h"
#include "records/arrangement.h"

namespace sorvani::arrange {

// <project>/.cache/arrangement.json.
std::filesystem::path arrangement_path(const std::filesystem::path& project_dir);

// Creates .cache when missing and replaces the file whole. Fails with the
// file system's text.
Status save_arrangement(const std::filesystem::path& project_dir, const Arrangement& arrangement);

// None when the file is missing, unreadable or not an arrangement record:
// the project then has no arrangement yet.
std::optional<Arrangement> load_arrangement(const std::filesystem::path& project_dir);

// Every member but the bar statistics ("stems", "reference"), members in
// key order, figures that are not finite as null.
json::Value arrangement_report(const Arrangement& arrangement);

}  // namespace sorvani::arrange
