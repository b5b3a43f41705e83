#include "studio/watcher/render_watcher.h"

#include <spdlog/logger.h>

#include <exception>
#include <system_error>

#include "studio/watcher/render_filter.h"

namespace sorvani::watcher {
namespace {

struct WatchStart {
  std::filesystem::path folder;
  RenderHandler on_render;
  RenderWatchOptions options;
};

void hand_on(const WatchStart& start, const std::filesystem::path& path) {
  try {
    start.on_render(path);
  } catch (const std::exception& fault) {
    if (start.options.log)
      start.options.log->error("render handler failed for {}: {}", path.string(), fault.what());
  } catch (...) {
    if (start.options.log) start.options.log->error("render handler failed for {}", path.string());
  }
}

// Sets the watch up on the caller's thread, so that it is in place before
// the caller goes on to say it is ready: a render that lands after the serve
// banner is then seen however late the watcher's own thread first runs.
// None, with the error line, when the folder cannot be watched.
std::unique_ptr<FolderWatcher> try_arm_watch(const WatchStart& start,
                                             const std::shared_ptr<BatchChannel>& channel) {
  const auto& log = start.options.log;
  const std::string shown = start.folder.string();
  auto created = FolderWatcher::create(start.options.debounce, channel);
  if (!created) {
    if (log) log->error("cannot watch {}: {}", shown, created.error().message);
    return nullptr;
  }
  std::unique_ptr<FolderWatcher> watcher = std::move(created).value();
  if (Status watching = watcher->watch(start.folder); !watching) {
    if (log) log->error("cannot watch {}: {}", shown, watching.error().message);
    return nullptr;
  }
  if (log) log->info("watching {}", shown);
  return watcher;
}

// The same, with a fault of the watch's own kept from the caller.
std::unique_ptr<FolderWatcher> arm_watch(const WatchStart& start,
                                         const std::shared_ptr<BatchChannel>& channel) {
  try {
    return try_arm_watch(start, channel);
  } catch (const std::exception& fault) {
    if (start.options.log)
      start.options.log->error("cannot watch {}: {}", start.folder.string(), fault.what());
  }
  return nullptr;
}

// The thread's body: hand every render path of every batch on, whatever
// kind of change it was, until the watcher's delivery ends or the owner
// stops it. Batches wait in the channel while the thread is late.
void hand_on_batches(const WatchStart& start, const std::shared_ptr<BatchChannel>& channel,
                     const std::atomic<bool>& stopping) {
  if (start.options.on_thread_start) start.options.on_thread_start();
  // The channel ends when the watcher's delivery ends or the owner stops.
  while (std::optional<WatchBatch> batch = channel->receive()) {
    if (stopping.load()) break;
    // A batch of errors is dropped: watching goes on.
    for (const WatchEvent& event : batch->events) {
      for (const auto& path : event.paths) {
        if (is_render_path(path)) hand_on(start, path);
      }
    }
  }
}

}  // namespace

RenderWatcher& RenderWatcher::operator=(RenderWatcher&& other) noexcept {
  if (this != &other) {
    stop();
    control_ = std::move(other.control_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

RenderWatcher::~RenderWatcher() { stop(); }

void RenderWatcher::stop() {
  if (control_) {
    control_->stopping.store(true);
    control_->channel->close();
  }
  if (thread_.joinable()) thread_.join();
}

Result<RenderWatcher> spawn_render_watcher(std::filesystem::path folder, RenderHandler on_render,
                                           RenderWatchOptions options) {
  RenderWatcher handle;
  handle.control_ = std::make_shared<RenderWatcher::Control>();
  auto control = handle.control_;
  WatchStart start{std::move(folder), std::move(on_render), std::move(options)};
  std::unique_ptr<FolderWatcher> watcher = arm_watch(start, control->channel);
  // A folder that cannot be watched leaves no thread: its error line is all.
  if (!watcher) return handle;
  try {
    // The thread owns the watcher: it stops with the thread.
    handle.thread_ = std::thread([control, start = std::move(start),
                                  watcher = std::move(watcher)] {
      try {
        hand_on_batches(start, control->channel, control->stopping);
      } catch (const std::exception& fault) {
        if (start.options.log) start.options.log->error("render watcher failed: {}", fault.what());
      } catch (...) {
        if (start.options.log) start.options.log->error("render watcher failed");
      }
    });
  } catch (const std::system_error&) {
    return fail("failed to spawn thread");
  }
  return handle;
}

}  // namespace sorvani::watcher
