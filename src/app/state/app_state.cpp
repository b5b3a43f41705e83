/*
 * Builds the studio's shared state from the options the start-up hands over, taking them by move.
 * AppState's members are set in the header's declaration order, which lets projects_dir be derived
 * from the home just stored. A null assistant is replaced by an empty one, so readers of the
 * provider table need no null check.
 */
#include "app/state/app_state.h"

#include <mutex>
#include <utility>

namespace sorvani::app {
namespace {

// The watch's first receiver is dropped at once: nobody follows the live
// session until a live-set task subscribes.
async::WatchSender<std::uint64_t> make_live_notifier() {
  return async::make_watch<std::uint64_t>(0).first;
}

}  // namespace

std::vector<ProviderInfo> list_providers(const Assistant& assistant) {
  std::shared_lock lock(assistant.mutex);
  return assistant.providers;
}

// projects_dir reads the member home, not options.home, which has already been moved from by then;
// home must stay declared before it.
AppState::AppState(AppStateOptions options)
    : home(std::move(options.home)),
      projects_dir(home / "projects"),
      kernel(std::move(options.kernel)),
      executor(std::move(options.executor)),
      assistant(options.assistant ? std::move(options.assistant)
                                  : std::make_shared<Assistant>()),
      live_changed(make_live_notifier()),
      project(std::move(options.project)),
      render_status(std::nullopt),
      live(std::nullopt),
      work(std::move(options.work)),
      shutdown(std::move(options.shutdown)),
      prepare_open_project(std::move(options.prepare_open_project)) {}

std::shared_ptr<AppState> make_app_state(AppStateOptions options) {
  return std::make_shared<AppState>(std::move(options));
}

}  // namespace sorvani::app
