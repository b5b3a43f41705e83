#pragma once
// A studio's app side on 127.0.0.1 with the session and project routes:
// a runtime, a kernel state with a known token, the app state over a
// temporary home, the app router plus these routes on an ephemeral port,
// a listener on the studio events, and a raw-socket client.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/app_state.h"
#include "server/kernel/kernel_state.h"
#include "support/http_client.h"
#include "support/studio/loopback_studio.h"
#include "support/temp_folder.h"

namespace sorvani::app::testing {

inline constexpr std::string_view kToken = sorvani::testing::kStudioToken;

using sorvani::testing::TempFolder;

class Studio {
 public:
  Studio();
  ~Studio();

  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path projects() const { return state_->projects_dir; }
  AppState& state() { return *state_; }
  std::uint16_t port() const { return server_.port(); }

  // Makes <projects>/<name> with the session saved in it.
  std::filesystem::path add_project(const std::string& name, const Session& session);
  // Puts the project into the open slot directly, as start-up would.
  void open_directly(const std::string& name, const Session& session);
  // A copy of the open session; none when no project is open.
  std::optional<Session> open_session();
  // The studio events published since the last call, as compact JSON.
  std::vector<std::string> take_events();

 private:
  TempFolder home_;
  sorvani::testing::LoopbackServer server_;
  std::shared_ptr<AppState> state_;
  std::optional<kernel::EventReceiver> events_;
};

using Reply = sorvani::testing::HttpReply;

// A valid session: two tracks (each with one clip) on one bus.
Session sample_session(std::string name = "demo");

// One request on a fresh connection ("Connection: close"), with extra
// header lines ("Name: value\r\n" each) and a body.
Reply call(std::uint16_t port, std::string_view method, std::string_view target,
           std::string_view header_lines = {}, std::string_view body = {});

// "Authorization: Bearer <kToken>\r\n".
std::string bearer();
// The bearer line and "Content-Type: application/json\r\n".
std::string json_headers();

}  // namespace sorvani::app::testing
