#pragma once
// session.json: loading and saving a project's session. (A track's clips in
// time order and the session's length are the records' own:
// records/session_timing.h.)
//
// Loading and saving block on the file system and take no lock: callers run
// them where blocking is allowed. Only the session store saves the open
// project's session.

#include <filesystem>
#include <string>

#include "base/error/error.h"
#include "records/session_fwd.h"

namespace sorvani::project {

using Path = std::filesystem::path;

inline constexpr std::string_view kSessionFileName = "session.json";

// <dir>/session.json.
Path session_file(const Path& dir);

// The folder's last component as text (invalid UTF-8 becomes U+FFFD);
// "" when the path has none.
std::string project_name(const Path& dir);

// Reads <dir>/session.json. Failures: "<path>: <system error>" when the file
// cannot be read as UTF-8 text, "session.json: <reader's message>" when it
// is not a session. Reads only; the session is not validated here.
Result<Session> load_session(const Path& dir);

// Writes the session in its pretty form to a temporary file beside the
// target and renames it over <dir>/session.json, so a reader sees the old
// document or the new one whole. A failure is the system's error text alone
// and leaves the old session.json as it was.
Status save_session(const Path& dir, const Session& session);

}  // namespace sorvani::project
