#pragma once
// The file and media routes served on 127.0.0.1 behind the app's token
// check, over a temporary project folder; a raw-socket client; curl for
// what a browser sends (ranges, HEAD, conditional requests).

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

class FilesStudio {
 public:
  // With `open` false no project is open.
  explicit FilesStudio(bool open = true, Session session = {});
  ~FilesStudio();

  const std::filesystem::path& project() const { return project_dir_; }
  const std::filesystem::path& outside() const { return outside_.path(); }
  AppState& state() { return *state_; }
  std::uint16_t port() const { return server_.port(); }
  std::string url(std::string_view target) const;
  // A copy of the open session, read under the project lock.
  std::optional<Session> open_session();
  // The studio events published since this call.
  kernel::EventReceiver subscribe();

 private:
  sorvani::testing::TempFolder folder_;
  sorvani::testing::TempFolder outside_;
  std::filesystem::path project_dir_;
  sorvani::testing::LoopbackServer server_;
  std::shared_ptr<AppState> state_;
};

// The compact texts of the studio events waiting on `events`.
std::vector<std::string> drain_events(kernel::EventReceiver& events);

using Reply = sorvani::testing::HttpReply;

// One request on a fresh connection, read up to the server's close. The
// target is sent exactly as given.
Reply call(std::uint16_t port, std::string_view method, std::string_view target,
           std::string_view header_lines = {}, std::optional<std::string_view> body = {});

// "Authorization: Bearer <kToken>\r\n".
std::string bearer();

// curl with the given arguments (and -s, -D for the headers) against `url`.
Reply curl(const std::string& url, std::vector<std::string> arguments = {});

void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace sorvani::app::testing
