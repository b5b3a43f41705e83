#include "server/state/tasks.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daw/project/session_store.h"
#include "daw/project/stored.h"
#include "server/state/arrange_outcome.h"
#include "server/state/helpers.h"
#include "server/state/snapshot.h"
#include "server/state/executor.h"
#include "server/state/jobs.h"
#include "server/state/work.h"
#include "base/async/blocking.h"
#include "studio/home/home.h"

namespace sorvani::server {
namespace {

namespace asio = boost::asio;

// Clears a busy flag when the job ends, however it ends (also when the
// task is dropped while suspended).
class FlagClearer {
 public:
  explicit FlagClearer(std::atomic<bool>& flag) : flag_(flag) {}
  ~FlagClearer() { flag_.exchange(false); }
  FlagClearer(const FlagClearer&) = delete;
  FlagClearer& operator=(const FlagClearer&) = delete;

 private:
  std::atomic<bool>& flag_;
};

void print_line(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

asio::awaitable<Result<ArrangeOutcome>> run_arrangement(
    const StudioWork& work, ProjectSnapshot snapshot) {
  if (!work.arrange) {
    co_return fail("arranging from stems is not part of this build");
  }
  auto arrange = work.arrange;
  auto job = [arrange, snapshot = std::move(snapshot)]() -> Result<ArrangeOutcome> {
    try {
      return arrange(snapshot.dir, snapshot.session);
    } catch (const std::exception& e) {
      return fail(std::string("arranging panicked: ") + e.what());
    } catch (...) {
      return fail("arranging panicked: unknown exception");
    }
  };
  co_return co_await async::spawn_blocking(std::move(job));
}


// The arrangement's course under the job runner, which publishes its
// "arrange" events.
asio::awaitable<Result<json::Value::Object>> arrange_job(std::shared_ptr<AppState> state) {
  std::optional<ProjectSnapshot> snapshot = co_await snapshot_open_project(*state);
  if (!snapshot) co_return fail(ErrorKind::conflict, "no project open");
  const Path dir = snapshot->dir;
  Result<ArrangeOutcome> outcome =
      co_await run_arrangement(*state->work, std::move(*snapshot));
  if (!outcome.ok()) co_return std::move(outcome).error();
  json::Value summary = std::move(outcome.value().summary);
  // The store saves the arranged session, unless the producer opened
  // another project meanwhile; it tells the browsers itself.
  project::Stored stored =
      co_await state->project->replace_if_open(dir, std::move(outcome.value().session));
  if (!stored.ok()) co_return project::store_error(*stored.failure);
  json::Value::Object done;
  done.emplace("summary", std::move(summary));
  co_return done;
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
  std::error_code ignored;
  std::filesystem::remove(home::instance_record_path(state->home), ignored);
  print_line("  quit from the page");
  end_studio(*state);
}

}  // namespace

async::TaskHandle spawn_arrange_task(std::shared_ptr<AppState> state) {
  // The flag clears when the job lets go of its body, however it ends.
  auto clear = std::make_shared<FlagClearer>(state->arranging);
  JobBody body = [state, clear](JobProgress) { return arrange_job(state); };
  return run_job(std::move(state), "arrange", std::move(body));
}

async::TaskHandle spawn_quit_task(std::shared_ptr<AppState> state) {
  const AppState& s = *state;
  return spawn_studio_task(s, "quit",
                           [state = std::move(state)] { return quit_after_delay(state); });
}

}  // namespace sorvani::server
