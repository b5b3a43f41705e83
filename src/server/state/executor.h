#pragma once
// The studio's executor behind the handle the studio state keeps, so the
// state's header needs no Asio. Only files that start tasks include this.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "server/state/app_state.h"

namespace sorvani::server {

struct StudioExecutor {
  boost::asio::any_io_executor executor;
};

inline std::shared_ptr<const StudioExecutor> studio_executor(boost::asio::any_io_executor executor) {
  return std::make_shared<const StudioExecutor>(StudioExecutor{std::move(executor)});
}

// Where the studio's jobs run.
inline const boost::asio::any_io_executor& executor_of(const AppState& state) {
  return state.executor->executor;
}

}  // namespace sorvani::server
