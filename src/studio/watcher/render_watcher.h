#pragma once
// The render-folder watcher: a thread of its own that watches the folder into
// which FL Studio exports renders, and hands every audio file that appears,
// changes or goes there to the caller (which starts the kernel's export
// handling for it).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "studio/watcher/folder_watcher.h"

namespace spdlog {
class logger;
}

namespace sorvani::watcher {

// Called on the watcher's thread for each path that passes the render
// filter. It must return quickly (start a task, do not measure here);
// whatever it throws is logged and ends only that call.
using RenderHandler = std::function<void(const std::filesystem::path&)>;

struct RenderWatchOptions {
  std::chrono::milliseconds debounce = kDefaultDebounce;
  // Receives "watching {}" (info) and "cannot watch {}: {}" (error); none:
  // nothing is logged.
  std::shared_ptr<spdlog::logger> log;
  // Called first on the watcher's own thread, before it takes any batch;
  // tests hold the thread there to land files while it is late.
  std::function<void()> on_thread_start;
};

// Owns the watcher's thread. The thread runs until `stop` or the handle's
// end; a folder that cannot be watched starts none.
class RenderWatcher {
 public:
  RenderWatcher() = default;
  RenderWatcher(RenderWatcher&&) noexcept = default;
  RenderWatcher& operator=(RenderWatcher&& other) noexcept;
  ~RenderWatcher();

  // Ends the watch and waits for the thread; no handler call follows.
  void stop();

 private:
  friend Result<RenderWatcher> spawn_render_watcher(std::filesystem::path, RenderHandler,
                                                    RenderWatchOptions);
  struct Control {
    std::shared_ptr<BatchChannel> channel = std::make_shared<BatchChannel>();
    std::atomic<bool> stopping{false};
  };
  std::shared_ptr<Control> control_;
  std::thread thread_;
};

// Watches `folder` (as given, relative or absolute) and everything below it,
// and returns once the watch is in place, so that whatever lands after the
// return is seen; a thread of its own hands the renders on from then. Fails
// only when the system refuses the thread ("failed to spawn thread"); a
// folder that cannot be watched is an error line, and no thread starts.
Result<RenderWatcher> spawn_render_watcher(std::filesystem::path folder, RenderHandler on_render,
                                           RenderWatchOptions options = {});

}  // namespace sorvani::watcher
