#pragma once
// The session and project routes' studio: the test studio with the
// start-up's own follow-up work after a project is opened.

#include "daw/project/session_store.h"
#include "records/session.h"
#include "support/studio/test_studio.h"

namespace sorvani::project::testing {

using namespace sorvani::testing;

inline constexpr std::string_view kToken = kStudioToken;

class Studio : public TestStudio {
 public:
  Studio() : TestStudio(options()) {}

 private:
  static TestStudioOptions options() {
    TestStudioOptions o;
    o.project_open_work = true;
    return o;
  }
};

}  // namespace sorvani::project::testing
