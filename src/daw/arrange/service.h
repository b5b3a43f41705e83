#pragma once
// The arrangement's use cases beside the pipeline, without Asio: which
// sessions are due or may not be arranged, keeping the session from before
// the first arrangement, and taking an arrangement into a session the
// producer may have edited while it ran.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error/error.h"
#include "base/json/value.h"
#include "daw/arrange/progress.h"
#include "daw/project/session_change.h"
#include "records/arrangement.h"
#include "records/session_fwd.h"

namespace sorvani::arrange {

struct Arranged;  // pipeline.h

// session.before-arrange.json beside session.json.
std::filesystem::path backup_path(const std::filesystem::path& project_dir);

// True when the session has tracks, no sections and no clip anywhere: its
// stems were never arranged.
bool arrangement_due(const Session& session);

// The refusal for a session whose tracks already play derived files laid
// out by their clips; none when it may be arranged.
std::optional<std::string> laid_out_refusal(const Session& session);

// Copies session.json to session.before-arrange.json unless that file
// exists: created exclusively, never replaced, so it keeps the session from
// before the first arrangement. Fails with the file system's text, and
// when something other than a regular file holds the name (a dangling
// link would otherwise be reported as the backup kept).
Status keep_session_before_arrange(const std::filesystem::path& project_dir);

// The arranged tracks (in their arranged order, matched by id) take their
// clips into copies of the open ones, which keep everything else the
// producer changed meanwhile; tracks added meanwhile follow, tracks removed
// meanwhile stay removed. The sections are the arranged ones.
void merge_arranged(Session& open, const Session& arranged);

// The command's course over a project folder: loads session.json, arranges
// it, shows the record to `report` before anything is written, then,
// unless it is a dry run, keeps the session from before the first
// arrangement, saves the arranged one and writes the record. Failures are
// the failing step's text; a failed step writes nothing after it.
Status arrange_folder(const std::filesystem::path& project_dir, bool dry_run,
                      const ProgressSink& progress, unsigned workers,
                      const std::function<void(const Arrangement&)>& report);

// The studio job's steps. The arrangement of a copy of the open session;
// a throw becomes "arranging panicked: <what>".
Result<std::shared_ptr<const Arranged>> arrange_copy(const Session& session,
                                                     const ProgressSink& progress);
// The change that takes the arrangement into the open session: keeps the
// session from before the first arrangement (its failure refuses the
// change), then merges.
project::SessionChange take_arrangement(const std::filesystem::path& project_dir,
                                        std::shared_ptr<const Arranged> arranged);
Status save_arranged_record(const std::filesystem::path& project_dir, const Arranged& arranged);
json::Value arranged_report(const Arranged& arranged);

}  // namespace sorvani::arrange
