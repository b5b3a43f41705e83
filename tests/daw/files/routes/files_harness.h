#pragma once
// The file and media routes' studio: the test studio with the project
// "demo" (open unless asked otherwise) and a folder outside the project for
// the links that try to lead out of it.

#include <filesystem>
#include <fstream>
#include <string_view>

#include "daw/project/session_store.h"
#include "records/session.h"
#include "support/studio/test_studio.h"

namespace sorvani::files::testing {

using namespace sorvani::testing;

inline constexpr std::string_view kToken = kStudioToken;
using Reply = HttpReply;

class FilesStudio : public TestStudio {
 public:
  // With `open` false no project is open; the folder exists either way.
  explicit FilesStudio(bool open = true, Session session = {})
      : TestStudio(options(open, session)) {
    std::filesystem::create_directories(project());
  }

  std::filesystem::path project() const { return projects() / "demo"; }
  const std::filesystem::path& outside() const { return outside_.path(); }

  // The studio events published from now on.
  kernel::EventReceiver subscribe() { return kernel::subscribe_events(kernel()); }

 private:
  static TestStudioOptions options(bool open, const Session& session) {
    TestStudioOptions o;
    if (open) o.project = std::make_shared<project::Project>(project::Project{"demo", {}, session});
    return o;
  }

  TempFolder outside_;
};

// The compact texts of the studio events waiting on `events`.
inline std::vector<std::string> drain_events(kernel::EventReceiver& events) {
  return drain_app_events(events);
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace sorvani::files::testing
