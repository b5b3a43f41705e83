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
#include "server/state/helpers.h"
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

json::Value arrange_event(std::string_view state, json::Value::Object more = {}) {
  more.insert_or_assign("state", json::Value(state));
  return studio_event("arrange", std::move(more));
}

// The arrangement itself, on the blocking pool. A throw inside the work is
// reported the way a job that broke off is.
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


asio::awaitable<void> arrange_job(std::shared_ptr<AppState> state) {
  FlagClearer clear(state->arranging);
  broadcast_event(*state, arrange_event("started"));
  std::optional<ProjectSnapshot> snapshot = co_await snapshot_open_project(*state);
  if (!snapshot) {
    broadcast_event(*state, arrange_event("failed", {{"error", "no project open"}}));
    co_return;
  }
  const Path dir = snapshot->dir;
  Result<ArrangeOutcome> outcome =
      co_await run_arrangement(*state->work, std::move(*snapshot));
  if (!outcome.ok()) {
    broadcast_event(*state, arrange_event("failed",
                                          {{"error", outcome.error().message}}));
    co_return;
  }
  json::Value summary = std::move(outcome.value().summary);
  // The store saves the arranged session, unless the producer opened
  // another project meanwhile; it tells the browsers itself.
  project::Stored stored =
      co_await state->project->replace_if_open(dir, std::move(outcome.value().session));
  if (!stored.ok()) {
    broadcast_event(*state, arrange_event("failed", {{"error", stored.failure->message}}));
    co_return;
  }
  broadcast_event(*state, arrange_event("done", {{"summary", std::move(summary)}}));
}

asio::awaitable<void> warm_reference(std::shared_ptr<AppState> state) {
  Path dir;
  Reference reference;
  double tempo = 0.0;
  {
    auto guard = co_await state->project->read();
    if (!guard->has_value() || !(*guard)->session.reference) co_return;
    dir = (*guard)->dir;
    reference = *(*guard)->session.reference;
    tempo = (*guard)->session.tempo;
  }
  auto measure = state->work->measure_reference;
  if (!measure) co_return;
  // Named rather than a temporary inside the co_await: g++ 12 mishandles
  // temporaries with captures there.
  auto job = [measure, dir, reference, tempo]() { return measure(dir, reference, tempo); };
  Status measured = co_await async::spawn_blocking(std::move(job));
  if (measured.ok()) print_line("  reference   " + reference.name + " measured");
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
  std::filesystem::remove(studio::instance_record_path(state->home), ignored);
  print_line("  quit from the page");
  end_studio(*state);
}

}  // namespace

async::TaskHandle spawn_arrange_task(std::shared_ptr<AppState> state) {
  const AppState& s = *state;
  return spawn_studio_task(s, "arrange",
                           [state = std::move(state)] { return arrange_job(state); });
}

async::TaskHandle warm_reference_task(std::shared_ptr<AppState> state) {
  const AppState& s = *state;
  return spawn_studio_task(s, "reference warm-up",
                           [state = std::move(state)] { return warm_reference(state); });
}

async::TaskHandle spawn_quit_task(std::shared_ptr<AppState> state) {
  const AppState& s = *state;
  return spawn_studio_task(s, "quit",
                           [state = std::move(state)] { return quit_after_delay(state); });
}

}  // namespace sorvani::server
