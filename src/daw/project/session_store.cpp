/*
 * Holds the open project behind a read-write lock and funnels every session change through one
 * private store step. The public writers differ in where the new session comes from and what must
 * hold first: they take the write lock, test their conditions, then hand over a complete session.
 * The store step validates, saves to disk, updates memory and fires the event, in that order, and
 * returns at the first failure. Opening a project swaps the whole entry without writing its
 * session.
 */
#include "daw/project/session_store.h"

#include <utility>

#include "base/fs/beneath.h"
#include "base/fs/fs.h"
#include "daw/project/documents.h"
#include "daw/project/session_file.h"
#include "daw/project/stored.h"
#include "daw/project/validate.h"
#include "records/session.h"

namespace sorvani::project {
namespace {

using boost::asio::awaitable;

Stored refused(Refusal refusal, std::string message) {
  return Stored{StoreFailure{refusal, std::move(message)}, {}};
}

}  // namespace

Error store_error(const StoreFailure& failure) {
  switch (failure.refusal) {
    case Refusal::NoProject:
    case Refusal::Changed: return fail(ErrorKind::conflict, failure.message);
    case Refusal::Invalid: return fail(ErrorKind::refused, failure.message);
    // Has no fixed kind here: it leaves the switch, and the kind is worked out from the message.
    case Refusal::NotSaved: break;
  }
  return fail(fs::told_failure_kind(failure.message), failure.message);
}

SessionSaver waiting_saver(std::function<std::future<Stored>(const SessionChange& change)> start) {
  return [start = std::move(start)](const SessionChange& change) -> Result<Session> {
    // The returned saver blocks its thread in get() until the save is done, so it must not run on
    // a thread the save itself needs.
    std::future<Stored> saving = start(change);
    std::optional<Stored> stored;
    try {
      stored.emplace(saving.get());
    } catch (...) {
      return fail(ErrorKind::internal, "the studio stopped before the session was saved");
    }
    if (!stored->ok()) return store_error(*stored->failure);
    return std::move(*stored->session);
  };
}

// Members initialise in declaration order, so guarded_ reads open->dir before open_ moves the
// project away. Declaring open_ first would break this.
SessionStore::SessionStore(StoreEvents events, std::optional<Project> open)
    : events_(std::move(events)),
      guarded_(std::make_unique<fs::GuardedRoot>(open ? fs::guard_beneath(open->dir) : fs::GuardedRoot())),
      open_(std::move(open)) {}

// Defined here because the header only forward-declares GuardedRoot, and unique_ptr needs the
// complete type to delete it.
SessionStore::~SessionStore() = default;

awaitable<async::ReadGuard<std::optional<Project>>> SessionStore::read() {
  co_return co_await open_.read();
}

awaitable<std::optional<Project>> SessionStore::snapshot() {
  auto open = co_await open_.read();
  co_return *open;
}

// The save happens right here, under the write lock: a save left running
// after its request was dropped could otherwise leave the file ahead of the
// memory, and a browser that reloads on the event waits for the lock.
Stored SessionStore::store(std::optional<Project>& open, Session session,
                           std::optional<std::string_view> text) {
  // The caller must already hold the write lock, as nothing here takes it. Each early return comes
  // before memory is assigned, so a refused session leaves the open one unchanged.
  if (!open) return refused(Refusal::NoProject, std::string(kNoProjectOpen));
  if (Status valid = validate_session(session); !valid) {
    return refused(Refusal::Invalid, valid.error().message);
  }
  // Text the producer wrote is kept as written (their layout, their
  // numbers' spelling); it reads back as exactly the session checked.
  const Path file = session_file(open->dir);
  const fs::DocumentSave failed = text ? session_file_store().save_checked_text(file, *text)
                                       : session_file_store().save(file, session);
  if (failed) {
    return refused(Refusal::NotSaved, fs::save_failure_text(kSessionFileName, failed->message));
  }
  *open->session = session;
  // Runs with the caller's write lock still held, so a listener that waited here for this store's
  // lock would deadlock.
  if (events_.session_saved) events_.session_saved();
  return Stored{std::nullopt, std::move(session)};
}

awaitable<Stored> SessionStore::replace(Session session) {
  auto open = co_await open_.write();
  co_return store(*open, std::move(session));
}

awaitable<Stored> SessionStore::replace_text(std::string_view text) {
  // Parsed before the lock is taken, so readers are not held up by a long text.
  auto session = read_json_text<Session>(text);
  if (!session) co_return refused(Refusal::Invalid, "session.json: " + session.error().text());
  auto open = co_await open_.write();
  co_return store(*open, std::move(session).value(), text);
}

Stored SessionStore::replace_text_blocking(const Path& file, std::string_view text,
                                           const std::function<bool()>& still_as_read) {
  // Parsed ahead of the lock, but a parse failure is reported last: a wrong project or a changed
  // file takes precedence over Invalid.
  auto session = read_json_text<Session>(text);
  auto open = open_.write_blocking();
  if (!open->has_value()) return refused(Refusal::NoProject, std::string(kNoProjectOpen));
  // The project folder may be spelled through a link, while file is canonical, so the path is
  // resolved before comparing.
  Result<Path> open_file = fs::real_path(session_file((*open)->dir));
  if (!open_file || *open_file != file) {
    return refused(Refusal::NoProject, "not the open project's session");
  }
  // Under the write lock, as every change of the open session is made.
  if (still_as_read && !still_as_read()) {
    return refused(Refusal::Changed, "session.json changed since the text was read");
  }
  if (!session) return refused(Refusal::Invalid, "session.json: " + session.error().text());
  return store(*open, std::move(session).value(), text);
}

awaitable<Stored> SessionStore::update(SessionChange change) {
  auto open = co_await open_.write();
  if (!open->has_value()) co_return refused(Refusal::NoProject, std::string(kNoProjectOpen));
  // One copy per change; the change works on it in place.
  Session changed = *(*open)->session;
  // The change sees only the copy, so one that fails half way is simply dropped with it.
  if (Status applied = change(changed); !applied) {
    co_return refused(Refusal::Invalid, applied.error().message);
  }
  co_return store(*open, std::move(changed));
}

awaitable<Stored> SessionStore::replace_if_open(const Path& dir, Session session) {
  auto open = co_await open_.write();
  // Paths compare by their spelling, not by the folder they reach, so a job should pass dir just
  // as it got it from the open project.
  if (!open->has_value() || (*open)->dir != dir) {
    co_return refused(Refusal::NoProject, "the project was closed meanwhile");
  }
  co_return store(*open, std::move(session));
}

awaitable<Status> SessionStore::update_if_open(const Path& dir, SessionChange change) {
  auto open = co_await open_.write();
  Stored stored;
  if (!open->has_value() || (*open)->dir != dir) {
    stored = refused(Refusal::NoProject, "the project was closed meanwhile");
  } else {
    // Copied from the session as it is now, not as it was when the job began, so edits made
    // meanwhile are kept.
    Session changed = *(*open)->session;
    Status applied = change(changed);
    stored = applied ? store(*open, std::move(changed))
                     : refused(Refusal::Invalid, applied.error().message);
  }
  if (!stored.ok()) co_return store_error(*stored.failure);
  co_return ok_status();
}

awaitable<void> SessionStore::open(Project project) {
  // Copied first because project is moved into the store before the event needs its name.
  const std::string name = project.name;
  {
    // The inner scope releases the lock before project_opened runs, so that listener may read the
    // store. The write guard on the folder and the project change under the same lock, so they
    // always match for other lock holders.
    auto open = co_await open_.write();
    *guarded_ = fs::guard_beneath(project.dir);
    *open = std::move(project);
  }
  if (events_.project_opened) events_.project_opened(name);
}

}  // namespace sorvani::project
