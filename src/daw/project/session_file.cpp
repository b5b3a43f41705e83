#include "daw/project/session_file.h"

#include <cerrno>
#include <cstdint>

#include "base/fs/fs.h"
#include "records/session.h"

namespace sorvani::project {
namespace {

// A session file this large was not written by the studio; refusing it
// keeps a stray file from being read into memory whole.
constexpr std::uint64_t kSessionReadLimit = 64ull << 20;

}  // namespace

Path session_file(const Path& dir) { return dir / std::string(kSessionFileName); }


std::string project_name(const Path& dir) {
  // "projects/demo/" names demo as well.
  const Path trimmed = dir.has_filename() ? dir : dir.parent_path();
  if (!trimmed.has_filename()) return "";
  return fs::display(trimmed.filename());
}

Result<Session> load_session(const Path& dir) {
  const Path file = session_file(dir);
  auto text = fs::read_own_text_file(file, kSessionReadLimit);
  if (!text) {
    // A link under its name is refused beneath the project (the studio
    // reads its documents through none), which the producer can mend.
    if (fs::os_error_number(text.error()) == ELOOP) {
      return Error(fs::save_failure_text(fs::display(file), text.error().message, fs::FileUse::read));
    }
    return Error(fs::display(file) + ": " + text.error().message);
  }
  auto session = read_json_text<Session>(*text);
  if (!session) return Error("session.json: " + session.error().text());
  return std::move(session).value();
}

Status check_session_reads(const Path& dir) {
  Result<Session> loaded = load_session(dir);
  if (!loaded) return std::move(loaded).error();
  return ok_status();
}

}  // namespace sorvani::project
