#pragma once
// The studio's shared state: built once by the start-up, held by every app
// handler and every spawned job through a shared_ptr, so it lives until the
// last holder has ended.
//
// The open project sits behind an async read-write lock, the latest render
// event behind an async mutex; the busy flags are atomics changed only by
// exchange, so a test and a set are one step. The pairing token and the
// studio event sender live in the kernel's state, reached through `kernel`.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/async/mutex.h"
#include "base/async/rw_lock.h"
#include "base/async/watch.h"
#include "base/error/error.h"
#include "base/json/value.h"
#include "records/session.h"

namespace sorvani::kernel {
struct KernelState;
}

namespace sorvani::app {

using Path = std::filesystem::path;

// The open project: the name its folder is listed under, the folder, and
// its session as last loaded or saved.
struct Project {
  std::string name;
  Path dir;
  Session session;
};
using OpenProject = Project;

// One assistant provider as the info route and the banner show it. The key
// itself never leaves the assistant.
struct ProviderInfo {
  std::string id;     // "openai", "deepseek"
  std::string label;  // "OpenAI", "DeepSeek"
  bool available = false;
  // "environment", or the keys.env path that gave the key; none without one.
  std::optional<std::string> key_source;
};

// Stand-in for the assistant: only its provider table, which whoever builds
// the state fills. The assistant proper replaces this type and keeps
// `list_providers` as the way to read the table.
struct Assistant {
  mutable std::shared_mutex mutex;
  std::vector<ProviderInfo> providers;
};

// A copy of the provider table, taken under the table's own read lock.
std::vector<ProviderInfo> list_providers(const Assistant& assistant);

// Stand-in for the MIDI output handle; the MIDI subsystem replaces it.
struct MidiOut {};

// Stand-in for a running live session; the live-session subsystem replaces
// it. The slot starts empty.
struct LiveSession {};

// What the arrangement work gives back: the arranged session, already
// saved by the work, and the summary the "done" event carries.
struct ArrangeOutcome {
  Session session;
  json::Value summary;
};

// Long work of subsystems that plug into the spawned jobs. Each runs on the
// blocking pool, gets copies of what it needs and may throw: the job turns
// that into a failure. An empty slot means the subsystem is not part of
// this build, and the job says so.
struct StudioWork {
  // Arranges the project in `dir` from its stems: keeps the old
  // session.json as session.before-arrange.json and writes the new one.
  std::function<Result<ArrangeOutcome>(const Path& dir, const Session& session)>
      arrange;
  // Measures the reference master (caching the analysis in the project).
  std::function<Status(const Path& dir, const Reference& reference)>
      measure_reference;
};

// Ends the process once a quit was accepted; the start-up supplies it.
using ShutdownHook = std::function<void()>;

struct AppState;

// Runs after a project became the open one (the example plan, then the
// arrangement or tag-graph job it is due). The start-up supplies it, so the
// routes that open projects need not depend on the start-up; an empty hook
// prepares nothing.
using PrepareProjectHook =
    std::function<boost::asio::awaitable<void>(std::shared_ptr<AppState> state)>;

struct AppStateOptions {
  Path home;
  std::shared_ptr<kernel::KernelState> kernel;
  // Where the studio's jobs run: the runtime's worker executor.
  boost::asio::any_io_executor executor;
  std::optional<Project> project;
  std::shared_ptr<Assistant> assistant;  // an empty table when null
  StudioWork work;
  ShutdownHook shutdown;
  PrepareProjectHook prepare_open_project;
};

struct AppState {
  explicit AppState(AppStateOptions options);

  Path home;
  Path projects_dir;  // <home>/projects
  std::shared_ptr<kernel::KernelState> kernel;
  boost::asio::any_io_executor executor;
  MidiOut midi_out;
  std::shared_ptr<Assistant> assistant;
  // Bumped whenever the live session changes; starts at zero.
  async::WatchSender<std::uint64_t> live_changed;
  async::RwLock<std::optional<Project>> project;
  // The latest render event; none before the first render.
  async::Mutex<std::optional<json::Value>> render_status;
  async::RwLock<std::optional<LiveSession>> live;

  std::atomic<bool> rendering{false};
  std::atomic<bool> arranging{false};
  std::atomic<bool> building_tags{false};
  std::atomic<bool> set_job_running{false};
  // Set by the first quit job that gets to end the studio.
  std::atomic<bool> ending{false};

  StudioWork work;
  ShutdownHook shutdown;
  PrepareProjectHook prepare_open_project;
};

std::shared_ptr<AppState> make_app_state(AppStateOptions options);

}  // namespace sorvani::app
