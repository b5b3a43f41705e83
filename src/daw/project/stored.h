#pragma once
// What a change through the session store gives back. Apart from the store,
// so that units which only read the open project's name and folder need not
// read the session's members.

#include <optional>

#include "daw/project/session_change.h"
#include "records/session.h"

namespace sorvani::project {

// The session as saved, or why not.
struct Stored {
  std::optional<StoreFailure> failure;
  Session session;  // the new open session; empty on failure

  bool ok() const { return !failure.has_value(); }
};

}  // namespace sorvani::project
