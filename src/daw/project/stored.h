#pragma once
// What a change through the session store gives back. Apart from the store,
// so that units which only read the open project's name and folder need not
// read the session's members.

#include <functional>
#include <future>
#include <optional>

#include "daw/project/session_change.h"
#include "records/owned_session.h"

namespace sorvani::project {

// The session as saved, or why not.
struct Stored {
  std::optional<StoreFailure> failure;
  OwnedSession session;  // the new open session; empty on failure

  bool ok() const { return !failure.has_value(); }
};

// A saver for use cases on the blocking pool: `start` hands each change to
// the store (its update, on the studio's executor) and the saver waits for
// the save. A store that never answers (the studio stopped first) is the
// internal error "the studio stopped before the session was saved".
SessionSaver waiting_saver(std::function<std::future<Stored>(const SessionChange& change)> start);

}  // namespace sorvani::project
