/*
 * Holds one process-wide set of callbacks and forwards each notice to its matching callback,
 * dropping the notice when that callback is empty.
 */
#include "integrations/clap_host/call_watch.h"

#include <utility>

namespace sorvani::clap_host {
namespace {

CallWatch& current_watch() {
  static CallWatch* watch = new CallWatch;  // outlives every static user
  return *watch;
}

}  // namespace

// Replaces the whole set without a lock, so no other thread may be in a watch function meanwhile.
void set_call_watch(CallWatch watch) { current_watch() = std::move(watch); }

void watch_bundle(const std::filesystem::path& bundle) {
  if (const CallWatch& watch = current_watch(); watch.bundle) watch.bundle(bundle);
}

void watch_stage(const std::string& stage, const std::string& plugin) {
  if (const CallWatch& watch = current_watch(); watch.stage) watch.stage(stage, plugin);
}

void watch_call(std::string_view call) {
  if (const CallWatch& watch = current_watch(); watch.call) watch.call(call);
}

}  // namespace sorvani::clap_host
