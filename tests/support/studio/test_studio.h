#pragma once
// The one running studio the tests and benchmarks use: a runtime, a kernel
// state with a known token over a temporary home, the app state, and the
// studio's own router (every topic's routes, optionally the kernel's in
// front, as `sorvani studio` serves them) on an ephemeral loopback port.
// Plus what tests do to it from outside: open a project directly, read the
// open session, take the studio events, and run coroutines on its runtime.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assist/assistant.h"
#include "base/async/runtime.h"
#include "base/http/server.h"
#include "records/owned_session.h"
#include "records/session_fwd.h"
#include "graph/graph_fwd.h"
#include "server/kernel/events.h"
#include "server/kernel/kernel_state.h"
#include "server/state/app_state.h"
#include "support/http_client.h"
#include "support/temp_folder.h"

namespace sorvani::project {
struct Project;
}  // namespace sorvani::project

namespace sorvani::testing {

inline constexpr std::string_view kStudioToken = "tok_0123456789abcdefghijklm";

struct TestStudioOptions {
  // Open at start, as the start-up opens the last project; none: nothing
  // is open. The folder (<home>/projects/<name> when `dir` is empty) is
  // made with the session saved in it.
  std::shared_ptr<project::Project> project;
  std::shared_ptr<assist::AssistantState> assistant;
  // States a test puts in place of the module list's own (a stand-in).
  server::SubsystemStates subsystems;
  // The studio home; empty: a fresh temporary folder. A given one is kept,
  // so a second studio over it is the first one restarted.
  std::filesystem::path home;
  // Start the modules' work (modules::start_app_work) as the studio does
  // once it serves.
  bool start_work = false;
  // Run the modules' work after a project opens (the example plan, the
  // arrangement or tag build it is due), as the studio does; without it an
  // opened project starts nothing.
  bool project_open_work = false;
  // The kernel router merged in front of the app router, as the studio does.
  bool kernel_routes = false;
  // Routes a test serves beside the studio's own (a page for a browser, a
  // listener for what it reports), added before the server starts.
  std::function<void(http::Router&)> extra_routes;
  // Few threads of each kind: a test studio starts hundreds of times.
  async::RuntimeOptions runtime{2, 4, 4, {2}};
};

class TestStudio {
 public:
  explicit TestStudio(TestStudioOptions options = {});
  // The server stops first, then the runtime, while the state it runs tasks
  // for still lives.
  ~TestStudio();
  TestStudio(const TestStudio&) = delete;
  TestStudio& operator=(const TestStudio&) = delete;

  const std::filesystem::path& home() const { return home_path_; }
  std::filesystem::path projects() const { return state_->projects_dir; }
  server::AppState& state() { return *state_; }
  std::shared_ptr<server::AppState> shared_state() { return state_; }
  kernel::KernelState& kernel() { return *state_->kernel; }
  // The kernel's runtime graph and the one writer of runtime.json.
  graph::RuntimeStore& runtime_graph();
  async::Runtime& runtime() { return *runtime_; }
  std::uint16_t port() const { return server_->port(); }
  // "http://127.0.0.1:<port><target>".
  std::string url(std::string_view target) const;

  // Makes <projects>/<name> (and its program folders) with the session saved.
  std::filesystem::path add_project(const std::string& name, const Session& session);
  // Adds the project and makes it the open one through the session store,
  // as the start-up would; the events waiting then are taken. Callable from
  // the test's thread and from blocking jobs.
  void open_directly(const std::string& name, const Session& session);
  // The same with an empty session, for tests that never build one.
  void open_directly(const std::string& name);
  // A copy of the open session, read through the store; none when no
  // project is open.
  std::optional<Session> open_session();
  // The open session as compact JSON ("null" when none is open), for tests
  // that only pass it on.
  std::string open_session_json();

  // The studio events published since the studio started or the last call,
  // as compact JSON texts.
  std::vector<std::string> take_events();

  // How often the studio's shutdown hook ran; waiting gives up after a few
  // seconds.
  int shutdowns() const { return shutdowns_->load(); }
  bool wait_for_shutdown() const;

  // Runs the coroutine `make()` returns on the studio's runtime and gives
  // its outcome (a Result, as the runtime's block_on gives it).
  template <class F>
  auto run(F make) {
    return runtime_->block_on([&] { return make(); });
  }

 private:
  TempFolder home_;
  std::filesystem::path home_path_;
  std::unique_ptr<async::Runtime> runtime_;
  std::shared_ptr<std::atomic<int>> shutdowns_;
  std::shared_ptr<server::AppState> state_;
  std::optional<kernel::EventReceiver> events_;
  std::unique_ptr<http::Server> server_;
};

// What `acts` FL link acts sent while no script is connected leave in the
// runtime graph ("act.transport", every third one "act.mixer_set"), as one
// change: the history a long session of acts grows.
void record_unsent_acts(graph::RuntimeStore& runtime, int acts);

// The compact JSON texts of the app events waiting on `events`.
std::vector<std::string> drain_app_events(kernel::EventReceiver& events);

// One request on a fresh connection ("Connection: close"), with extra
// header lines ("Name: value\r\n" each); POST and PUT always carry a
// length, other methods only with a body. A reply to HEAD is read as
// headers only.
HttpReply call(std::uint16_t port, std::string_view method, std::string_view target,
               std::string_view header_lines = {},
               std::optional<std::string_view> body = std::nullopt);

// "Authorization: Bearer <token>\r\n".
std::string bearer(std::string_view token = kStudioToken);
// The bearer line and "Content-Type: application/json\r\n".
std::string json_headers(std::string_view token = kStudioToken);

// curl with the given arguments (and -s, -D for the headers) against `url`:
// what a browser sends (ranges, HEAD, conditional requests).
HttpReply curl(const std::string& url, std::vector<std::string> arguments = {});

// A valid session: two tracks ("kick", "bass"), each with one clip, on one
// bus ("music"); held, so that a test that only passes it on
// (`*sample_session()`) need not read the session's members.
OwnedSession sample_session(std::string name = "demo");
// sample_session(name) whose tracks read `kick` and `bass` (real stems a
// test made), for tests that play or render it.
OwnedSession sample_session_over(const std::string& kick, const std::string& bass,
                                 std::string name = "demo");

// A project holding sample_session(name), to open at start, for tests that
// never read the session's members.
std::shared_ptr<project::Project> sample_project(std::string name = "demo");

}  // namespace sorvani::testing
