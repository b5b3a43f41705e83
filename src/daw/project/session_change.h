#pragma once
// How a change of the open session is asked for and how it can be refused,
// without the store itself: what use cases that save part way through
// need (no Asio here).

#include <functional>
#include <string>
#include <string_view>

#include "base/error/error.h"
#include "records/session_fwd.h"

namespace sorvani::project {

inline constexpr std::string_view kNoProjectOpen = "no project open";

// Why a change did not happen; store_error gives each its kind.
enum class Refusal {
  NoProject,  // nothing is open (409)
  Invalid,    // the validator or the change itself refused it (422)
  NotSaved,   // the disk refused the save (500)
  Changed,    // the file no longer holds what the text was made over (409)
};

struct StoreFailure {
  Refusal refusal;
  std::string message;
};

// The failure as an error of its kind: NoProject and Changed a conflict,
// Invalid refused, NotSaved internal.
Error store_error(const StoreFailure& failure);

// A change of the session in place; an error refuses it (Invalid).
using SessionChange = std::function<Status(Session&)>;

// Saves a change of the open session and gives back the session as saved,
// or the refusal as an error of its kind (store_error). Use cases that must
// save part way through take one: the studio's saves through its session
// store, a test's keeps a session in memory.
using SessionSaver = std::function<Result<Session>(const SessionChange& change)>;

}  // namespace sorvani::project
