/*
 * Builds the watch state from its options: the folder to watch, an empty history and seen set, and
 * the default project reader when none is given.
 */
#include "studio/observe/observe_state.h"

#include <utility>

#include "studio/observe/observe.h"

namespace sorvani::observe {
namespace {

ExportWatch initial_watch(std::optional<std::filesystem::path> watching) {
  ExportWatch watch;
  watch.watching = std::move(watching);
  return watch;
}

}  // namespace

ObserveState::ObserveState(ObserveOptions options)
    : exports(initial_watch(std::move(options.watching))),
      projects(options.projects ? std::move(options.projects) : default_project_reader()),
      export_settle(options.export_settle) {}

}  // namespace sorvani::observe
