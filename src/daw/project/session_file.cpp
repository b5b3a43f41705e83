#include "daw/project/session_file.h"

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
  if (!text) return Error(fs::display(file) + ": " + text.error().message);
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
