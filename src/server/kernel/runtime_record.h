#pragma once
// The runtime record: the runtime graph saved as <root>/.sorvani/runtime.json.

#include <filesystem>
#include <optional>

#include "base/error/error.h"
#include "records/runtime_graph.h"

namespace sorvani::kernel {

std::filesystem::path runtime_record_file(const std::filesystem::path& root);

// The saved record, or none: silently when there is no file; otherwise the
// warning "cannot read <path>: <error>" or "cannot parse <path>: <error>"
// is logged. Never fails outward.
std::optional<RuntimeSnapshot> load_runtime_snapshot(const std::filesystem::path& root);

// Writes the record pretty-printed through runtime.json.tmp and a rename,
// creating the folder first. The error says what failed.
Status save_runtime_snapshot(const std::filesystem::path& root, const RuntimeSnapshot& snapshot);

}  // namespace sorvani::kernel
