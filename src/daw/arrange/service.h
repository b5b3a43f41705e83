#pragma once
// The arrangement's use cases beside the pipeline, without Asio: which
// sessions are due or may not be arranged, keeping the session from before
// the first arrangement, and taking an arrangement into a session the
// producer may have edited while it ran.

#include <filesystem>
#include <optional>
#include <string>

#include "base/error/error.h"
#include "records/session_fwd.h"

namespace sorvani::arrange {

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
// before the first arrangement. Fails with the file system's text.
Status keep_session_before_arrange(const std::filesystem::path& project_dir);

// The arranged tracks (in their arranged order, matched by id) take their
// clips into copies of the open ones, which keep everything else the
// producer changed meanwhile; tracks added meanwhile follow, tracks removed
// meanwhile stay removed. The sections are the arranged ones.
void merge_arranged(Session& open, const Session& arranged);

}  // namespace sorvani::arrange
