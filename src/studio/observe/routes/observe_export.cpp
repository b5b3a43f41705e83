// The observation task: one run per render the watcher reports.

#include <sys/stat.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <optional>
#include <utility>

#include "base/async/blocking.h"
#include "base/log/log.h"
#include "base/text/text.h"
#include "graph/graph_state.h"
#include "graph/runtime_store.h"
#include "integrations/ollama/ollama_state.h"
#include "server/kernel/kernel_state.h"
#include "server/state/jobs.h"
#include "studio/observe/observe.h"
#include "studio/observe/observe_state.h"
#include "studio/observe/service.h"
#include "studio/observe/routes/observe_routes.h"

namespace sorvani::observe {
namespace {

using boost::asio::awaitable;
using kernel::KernelState;

// A file still growing after this many looks is observed as it is.
constexpr int kMostSettleLooks = 600;

struct FileVersion {
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileVersion&) const = default;
};

std::optional<FileVersion> version_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileVersion{info.st_size,
                     static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
                         info.st_mtim.tv_nsec};
}

// Waits until two looks one interval apart find the same size and time, so
// a render still being written is measured whole. Gives the settled
// version, none when the file is gone.
awaitable<std::optional<FileVersion>> settled_version(const std::filesystem::path& path,
                                                      std::chrono::milliseconds interval) {
  std::optional<FileVersion> last = version_of(path);
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (int look = 0; last && look < kMostSettleLooks; ++look) {
    timer.expires_after(interval);
    co_await timer.async_wait(boost::asio::use_awaitable);
    std::optional<FileVersion> now = version_of(path);
    if (now == last) break;
    last = now;
  }
  co_return last;
}

// Records the file's key; false when this version was observed already.
awaitable<bool> mark_seen(ObserveState& watch, const std::filesystem::path& path) {
  auto exports = co_await watch.exports.lock();
  co_return exports->seen.insert(format_path_with_mtime(path)).second;
}

awaitable<void> keep_in_history(ObserveState& watch, ExportEvent event) {
  auto exports = co_await watch.exports.lock();
  exports->history.push_back(std::move(event));
  while (exports->history.size() > kExportHistoryLimit) exports->history.pop_front();
}

awaitable<void> observe_and_record(std::filesystem::path path, std::shared_ptr<KernelState> state) {
  std::shared_ptr<ObserveState> watch = state->subsystems.share<ObserveState>();
  // Measuring, reading the project and asking the model is the slow part:
  // on the blocking pool, with no lock held. A named job: g++ 12
  // mishandles a lambda temporary inside co_await.
  auto job = [path, watch, ollama = state->subsystems.share<ollama::OllamaState>()] {
    return observe_with_model(path, *watch->projects, ollama->client);
  };
  auto observed = co_await async::spawn_blocking(std::move(job));
  ExportEvent event;
  if (observed.ok()) {
    event = std::move(observed).value();
  } else {
    // Only a runtime without a blocking pool fails here; the render is then
    // recorded with the reason as its note.
    event.path = path.string();
    event.stem = path.stem().string();
    event.notes.push_back("measurement: " + observed.error().one_line());
  }
  // The store saves runtime.json after the change, outside the graph's lock.
  std::function<void(graph::RuntimeGraph&)> change = [&event](graph::RuntimeGraph& graph) {
    record_export(graph, event);
  };
  std::vector<graph::GraphDelta> deltas =
      co_await state->subsystems.get<graph::GraphState>().runtime->change(std::move(change));
  log::get("sorvani")->info("committed {} ({}, {})", event.stem,
                            text::counted(event.audio.measurements.size(), "measurement"),
                            text::counted(event.distinctions.size(), "distinction"));
  ExportEvent kept = event;
  co_await keep_in_history(*watch, std::move(kept));
  kernel::publish(*state, kernel::ExportMessage{std::move(event)});
  if (!deltas.empty()) kernel::publish(*state, kernel::DeltaMessage{std::move(deltas)});
}

// The observation under the job runner, which gives back nothing: what it
// tells, the "export" and "delta" messages, it publishes itself in the
// order its history keeps.
awaitable<Result<json::Value::Object>> observation_job(std::filesystem::path path,
                                                       std::shared_ptr<KernelState> state) {
  co_await observe_export(std::move(path), std::move(state));
  co_return json::Value::Object{};
}

// Nothing is told as the observation goes: its start, a duplicate report
// and its end are silent but for what it publishes. Only a throw, which
// never becomes a note, reaches the log.
server::JobEvents observation_events(const std::filesystem::path& path) {
  server::JobEvents events;
  events.failed = [shown = path.string()](const Error& error) {
    log::get("sorvani")->error("observing {} failed: {}", shown, error.one_line());
  };
  return events;
}

}  // namespace

awaitable<void> observe_export(std::filesystem::path path, std::shared_ptr<KernelState> state) {
  // The watcher reports removals too: a file gone is no render to observe.
  ObserveState& watch = state->subsystems.get<ObserveState>();
  const auto settled = co_await settled_version(path, watch.export_settle);
  if (!settled) co_return;
  const bool fresh = co_await mark_seen(watch, path);
  if (fresh) co_await observe_and_record(std::move(path), std::move(state));
}

async::TaskHandle start_observation(const boost::asio::any_io_executor& executor,
                                    std::filesystem::path path,
                                    std::shared_ptr<KernelState> state) {
  server::JobEvents events = observation_events(path);
  server::JobBody body = [path, state](server::JobProgress) {
    return observation_job(path, state);
  };
  return server::run_job(executor, "observation", std::move(events), std::move(body));
}

}  // namespace sorvani::observe
