#pragma once
// session.json: loading and saving a project's session. (A track's clips in
// time order and the session's length are the records' own:
// records/session_timing.h.)
//
// Loading blocks on the file system and takes no lock: callers run it where
// blocking is allowed. session.json is saved by its stores alone
// (documents.h): the open project's by its session store, any other's by
// session_file_store().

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

// load_session's failure when <dir>/session.json does not read; nothing
// when it does (for code that only says which projects would not load).
Status check_session_reads(const Path& dir);

}  // namespace sorvani::project
