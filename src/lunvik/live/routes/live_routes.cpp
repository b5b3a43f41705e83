#include "lunvik/live/routes/live_routes.h"

#include <utility>

#include "lunvik/live/set_busy.h"
#include "lunvik/live/set_store.h"

namespace sorvani::live {

void make_live_states(server::AppState& state) {
  if (!state.subsystems.find<SetStore>()) {
    state.subsystems.add(std::make_shared<SetStore>(state.home / "sets"));
  }
  if (!state.subsystems.find<SetBusy>()) state.subsystems.add(std::make_shared<SetBusy>());
}

void add_live_routes(http::Router&, std::shared_ptr<server::AppState>) {}

}  // namespace sorvani::live
