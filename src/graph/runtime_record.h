#pragma once
// The runtime record: the runtime graph saved as <root>/.sorvani/runtime.json.
// Only the runtime store reads and writes it.

#include <filesystem>
#include <optional>

#include "base/error/error.h"
#include "records/runtime_graph.h"

namespace sorvani::graph {

std::filesystem::path runtime_record_file(const std::filesystem::path& root);

// The saved record, or none: silently when there is no file. A record that
// cannot be read or parsed is moved aside ("runtime.json.unreadable-<time>")
// and the warning "cannot read <path>: <error>" or "cannot parse <path>:
// <error>" is logged with where it went. Never fails outward.
std::optional<RuntimeSnapshot> load_runtime_snapshot(const std::filesystem::path& root);

// Writes the record pretty-printed to `file` through a temporary file and a
// rename, creating its folder (mode 0700) first. The error says what failed.
Status save_runtime_snapshot_file(const std::filesystem::path& file,
                                  const RuntimeSnapshot& snapshot);

}  // namespace sorvani::graph
