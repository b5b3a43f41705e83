#pragma once
// What the arrangement work plugged into the studio (work.h) gives back: the
// arranged session, which the session store saves, and the summary the
// "done" event carries. Kept apart from work.h so that the many files
// holding the work's slots need not read the session's members.

#include "base/json/value.h"
#include "records/session.h"

namespace sorvani::server {

struct ArrangeOutcome {
  Session session;
  json::Value summary;
};

}  // namespace sorvani::server
