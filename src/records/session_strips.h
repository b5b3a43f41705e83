#pragma once
// The strips of a session in the order its checks name them (the master,
// then the buses, then the tracks, each in session order), for code that
// judges strips and reads nothing else of the session.

#include <string>
#include <vector>

#include "records/session_fwd.h"
#include "records/strip.h"

namespace sorvani {

struct NamedStrip {
  std::string where;  // "the master", "bus <id>", "track <id>"
  const Strip* strip = nullptr;
};

// Valid while the session's lists stay as they are.
std::vector<NamedStrip> session_strips(const Session& session);

}  // namespace sorvani
