#include "server/state/tasks.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/state/executor.h"
#include "server/state/jobs.h"
#include "base/fs/fs.h"
#include "studio/home/home.h"

namespace sorvani::server {
namespace {

namespace asio = boost::asio;

void print_line(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void end_studio(AppState& state) {
  if (state.shutdown) {
    state.shutdown();
    return;
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

asio::awaitable<void> quit_after_delay(std::shared_ptr<AppState> state) {
  asio::steady_timer timer(co_await asio::this_coro::executor,
                           std::chrono::milliseconds(300));
  co_await timer.async_wait(asio::use_awaitable);
  // Two quits in quick succession: the first one to get here ends the
  // studio, the other has nothing left to do.
  if (state->ending.exchange(true)) co_return;
  (void)fs::remove_file(home::instance_record_path(state->home));
  print_line("  quit from the page");
  end_studio(*state);
}

}  // namespace

async::TaskHandle spawn_quit_task(std::shared_ptr<AppState> state) {
  const AppState& s = *state;
  return spawn_studio_task(s, "quit",
                           [state = std::move(state)] { return quit_after_delay(state); });
}

}  // namespace sorvani::server
