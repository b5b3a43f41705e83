#pragma once
// The one owner of the open project and its session.json.
//
// Every change of the open session, from any route or job, goes through
// this store: it takes the project's write lock, checks the new session
// with the validator, saves it (temporary file and rename), and only when
// the save worked swaps it into memory and tells the browsers. A refused or
// failed change leaves disk, memory and the browsers as they were. Nothing
// else writes session.json of the open project.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/async/rw_lock.h"
#include "base/error/error.h"
#include "daw/project/session_change.h"
#include "records/owned_session.h"
#include "records/session_fwd.h"

namespace sorvani::fs {
class GuardedRoot;
}  // namespace sorvani::fs

namespace sorvani::project {

using Path = std::filesystem::path;

// The open project: the name its folder is listed under, the folder, and
// its session as last loaded or saved.
struct Project {
  std::string name;
  Path dir;
  OwnedSession session;
};

// The session as saved, or why not (daw/project/stored.h).
struct Stored;

// Told after every change that reached disk and memory (the "session"
// studio event), and after a project was opened (the "project" event).
struct StoreEvents {
  std::function<void()> session_saved;
  std::function<void(const std::string& name)> project_opened;
};

class SessionStore {
 public:
  explicit SessionStore(StoreEvents events = {}, std::optional<Project> open = std::nullopt);

  ~SessionStore();
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  // The open project for reading, under the read lock while the guard
  // lives: keep it short, and never across a wait for other work.
  boost::asio::awaitable<async::ReadGuard<std::optional<Project>>> read();

  // A copy of the open project, taken under the read lock; none when no
  // project is open.
  boost::asio::awaitable<std::optional<Project>> snapshot();

  // Replaces the open session with `session`.
  boost::asio::awaitable<Stored> replace(Session session);
  // Replaces the open session with the one `text` holds (session.json as
  // the producer edited it), saving the text byte for byte once it checks.
  // Text that does not read is Invalid with "session.json: <reader's
  // message>".
  boost::asio::awaitable<Stored> replace_text(std::string_view text);
  // The same from a thread outside the runtime (the file routes' blocking
  // work), for the file `file` (canonical): replaced only while it is the
  // open project's session.json, NoProject otherwise, and only once
  // `still_as_read` (run under the write lock) finds the file as the
  // text's writer read it, Changed otherwise.
  Stored replace_text_blocking(const Path& file, std::string_view text,
                               const std::function<bool()>& still_as_read);
  // Applies `change` to a copy of the open session and stores the result.
  boost::asio::awaitable<Stored> update(SessionChange change);
  // Stores `session` for the project in `dir` only while that project is
  // still the open one (long jobs that started on it); NoProject otherwise.
  boost::asio::awaitable<Stored> replace_if_open(const Path& dir, Session session);
  // Applies `change` as update does, only while the project in `dir` is
  // still the open one (long jobs that started on it, whose change takes
  // what was edited meanwhile). The refusal as store_error gives it
  // (NoProject when another project is open); such jobs need nothing of
  // the saved session, so their units need not read its members.
  boost::asio::awaitable<Status> update_if_open(const Path& dir, SessionChange change);

  // Makes `project` the open one. Its session was loaded and checked by the
  // caller; nothing is written.
  boost::asio::awaitable<void> open(Project project);

 private:
  // Saves `text` as it is when given (it holds `session`), else the
  // session's own form.
  Stored store(std::optional<Project>& open, Session session,
               std::optional<std::string_view> text = std::nullopt);

  StoreEvents events_;
  // The open project is a root the file layer writes beneath without
  // links, by whatever spelling its folder is reached (taken under the
  // write lock, with the project).
  std::unique_ptr<fs::GuardedRoot> guarded_;
  async::RwLock<std::optional<Project>> open_;
};

}  // namespace sorvani::project
