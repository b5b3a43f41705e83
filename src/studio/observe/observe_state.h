#pragma once
// The kernel's watch over renders exported into the watched folder, made by
// the module list: what was observed (the history GET /api/exports and the
// status read), which file versions were seen, what reads the FL Studio
// project beside a render, and how long a render must stay unchanged
// before it is measured. The watched folder comes from `serve --watch`.

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/async/mutex.h"
#include "records/export_event.h"
#include "studio/observe/observe_fwd.h"

namespace sorvani::observe {

inline constexpr std::size_t kExportHistoryLimit = 500;
// How long an exported render must stay unchanged before it is measured.
inline constexpr std::chrono::milliseconds kExportSettle{1000};

// What the render watcher has seen and kept.
struct ExportWatch {
  std::deque<ExportEvent> history;  // oldest first, at most kExportHistoryLimit
  std::optional<std::filesystem::path> watching;
  std::set<std::string> seen;  // "<path>|<mtime in unix ms>"
};

struct ObserveOptions {
  std::optional<std::filesystem::path> watching;
  // What reads the FL Studio project beside a render; none: this build's
  // own reader.
  std::shared_ptr<const ProjectReader> projects;
  std::chrono::milliseconds export_settle = kExportSettle;
};

struct ObserveState {
  explicit ObserveState(ObserveOptions options = {});

  async::Mutex<ExportWatch> exports;
  const std::shared_ptr<const ProjectReader> projects;
  const std::chrono::milliseconds export_settle;
};

}  // namespace sorvani::observe
