#pragma once
// The guest's clock and record tasks, which the join and the resume start.
// The module list makes them from the folder that runs them (live play);
// unset ones are skipped. They take the studio state, which this folder
// names only.

#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/async/task.h"

namespace sorvani::server {
struct AppState;
}  // namespace sorvani::server

namespace sorvani::live_join {

struct GuestTasks {
  using State = std::shared_ptr<server::AppState>;
  // One measurement of the master's clock, stored into the session.
  std::function<boost::asio::awaitable<void>(State)> measure_master_clock;
  std::function<async::TaskHandle(State)> start_record_watcher;
  std::function<async::TaskHandle(State)> start_clock_sync;
};

}  // namespace sorvani::live_join
