#pragma once
// Long work of subsystems that plug into the studio's spawned jobs. Each
// runs on the blocking pool, gets copies of what it needs and may throw:
// the job turns that into a failure. An empty slot means the subsystem is
// not part of this build, and the job says so.

#include <filesystem>
#include <functional>

#include "base/error/error.h"
#include "base/json/value.h"
#include "records/session.h"

namespace sorvani::server {

// What the arrangement work gives back: the arranged session, which the
// session store saves, and the summary the "done" event carries.
struct ArrangeOutcome {
  Session session;
  json::Value summary;
};

struct StudioWork {
  // Arranges the project in `dir` from its stems: keeps the old
  // session.json as session.before-arrange.json and gives the new session
  // back for the store to save.
  std::function<Result<ArrangeOutcome>(const std::filesystem::path& dir, const Session& session)>
      arrange;
  // Measures the reference master (caching the analysis in the project);
  // `tempo` is the session's, for the bars of the cached curves.
  std::function<Status(const std::filesystem::path& dir, const Reference& reference, double tempo)>
      measure_reference;
};

}  // namespace sorvani::server
