/*
 * Serves the file and media routes over a temporary project and gives tests the means to call them
 * and read the replies. The constructor builds the state on the server's executor, fills the
 * router and then starts serving. The destructor must stop the server itself: state_ is declared
 * after server_, so it would otherwise be destroyed first.
 */
#include "files_harness.h"

#include <fstream>

#include "app/files/routes.h"
#include "app/state/helpers.h"
#include "base/http/router.h"
#include "support/files.h"
#include "support/programs.h"

namespace sorvani::app::testing {

// project_dir_ is built from folder_, which must stay declared before it. With open false the
// folder is still created, but session goes unused.
FilesStudio::FilesStudio(bool open, Session session)
    : project_dir_(folder_.path() / "projects" / "demo"), server_(async::RuntimeOptions{2, 4}) {
  std::filesystem::create_directories(project_dir_);
  AppStateOptions app;
  app.home = folder_.path();
  app.kernel = sorvani::testing::make_test_kernel(folder_.path());
  app.executor = server_.executor();
  if (open) app.project = Project{"demo", project_dir_, std::move(session)};
  state_ = make_app_state(std::move(app));

  // The router gets its token check and routes before serve, so no request meets a half-filled
  // table.
  auto router = std::make_shared<http::Router>();
  router->token_check(app_token_check(state_));
  add_file_routes(*router, state_);
  add_media_routes(*router, state_);
  server_.serve(router);
}

// The runtime stops while the app state it runs tasks for still lives.
FilesStudio::~FilesStudio() { server_.stop(); }

std::string FilesStudio::url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(target);
}

std::optional<Session> FilesStudio::open_session() {
  return sorvani::testing::read_open_session(server_.executor(), state_);
}

kernel::EventReceiver FilesStudio::subscribe() { return state_->kernel->events.subscribe(); }

std::vector<std::string> drain_events(kernel::EventReceiver& events) {
  return sorvani::testing::drain_app_events(events);
}

Reply call(std::uint16_t port, std::string_view method, std::string_view target,
           std::string_view header_lines, std::optional<std::string_view> body) {
  return sorvani::testing::http_exchange(
      port, sorvani::testing::http_request(method, target, header_lines, body));
}

std::string bearer() { return sorvani::testing::bearer_line(kToken); }

Reply curl(const std::string& url, std::vector<std::string> arguments) {
  sorvani::testing::TempFolder scratch;
  const auto head = scratch / "head.txt";
  const auto body = scratch / "body.bin";
  // "--noproxy *" keeps proxy settings in the environment from diverting the loopback request.
  std::vector<std::string> argv{"curl", "-s", "--noproxy", "*", "-D", head.string(),
                                "-o", body.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  argv.push_back(url);
  // A failed run gives an empty Reply. An HTTP error status such as 404 is no failure to curl
  // unless the arguments ask for that, so it is parsed like any reply.
  if (sorvani::testing::run_program(argv) != 0) return {};
  std::string text = sorvani::testing::read_text(head);
  // With -D, a HEAD reply ends at its blank line like any other.
  Reply reply = sorvani::testing::parse_http_reply(text);
  reply.body = sorvani::testing::read_text(body);
  return reply;
}

// Creates missing parent folders and replaces an existing file; binary mode keeps the bytes as
// given.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace sorvani::app::testing
