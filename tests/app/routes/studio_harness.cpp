/*
 * Runs a real app server for route tests and sends it requests over sockets. The constructor turns
 * the options into one app state and serves routers built on that state and a single shared
 * kernel. The free functions then compose request text and send it to whatever port they are
 * given.
 */
#include "studio_harness.h"

#include <chrono>
#include <thread>

#include "app/routes/app_router.h"
#include "server/kernel/kernel_state.h"

namespace sorvani::app::testing {

Studio::Studio(StudioOptions options)
    : server_(async::RuntimeOptions{2, 4}), shutdowns_(std::make_shared<std::atomic<int>>(0)) {
  auto kernel = sorvani::testing::make_test_kernel(home());

  AppStateOptions app;
  app.home = home();
  app.kernel = kernel;
  app.executor = server_.executor();
  app.project = std::move(options.project);
  app.assistant = std::move(options.assistant);
  app.work = std::move(options.work);
  // The hook shares ownership of the counter and does not refer to the Studio, so it has a live
  // counter to raise whenever it is called.
  app.shutdown = [count = shutdowns_] { ++*count; };
  state_ = make_app_state(std::move(app));
  std::filesystem::create_directories(state_->projects_dir);

  auto router = std::make_shared<http::Router>();
  if (options.with_kernel_routes) router->merge(kernel::build_kernel_router(kernel));
  router->merge(build_app_router(state_));
  server_.serve(router);
}

// The runtime stops while the app state it runs tasks for still lives.
Studio::~Studio() { server_.stop(); }

bool Studio::wait_for_shutdown() const {
  // 500 rounds of 10 ms give about five seconds. The load after the loop still counts a hook that
  // ran during the last sleep.
  for (int i = 0; i < 500 && shutdowns_->load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return shutdowns_->load() > 0;
}

Reply exchange(std::uint16_t port, std::string_view raw) {
  return sorvani::testing::http_exchange(port, raw);
}

Reply call(std::uint16_t port, std::string_view method, std::string_view target,
           std::string_view header_lines, std::string_view body) {
  // Writes carry a length even when empty; other requests only with a body.
  std::optional<std::string_view> sent_body;
  if (!body.empty() || method == "POST" || method == "PUT") sent_body = body;
  return testing::exchange(port,
                           sorvani::testing::http_request(method, target, header_lines, sent_body));
}

std::string bearer() { return sorvani::testing::bearer_line(kToken); }

}  // namespace sorvani::app::testing
