#pragma once
// The tag refresh as the tags' routes start it (private to this folder):
// the use case itself is refresh_open_project_tags (service.h).

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/error/error.h"
#include "server/state/app_state.h"
#include "studio/tags/service.h"

namespace sorvani::tags {

// The open project's refresh; as refresh_open_project_tags.
boost::asio::awaitable<Result<BuildOutcome>> refresh_tags_task(std::shared_ptr<server::AppState> state);

// Starts a refresh as a task of its own, now.
void spawn_tag_refresh(std::shared_ptr<server::AppState> state);

// Starts one refresh two seconds from now, unless one is already waiting to
// start: a burst of deposits costs one rebuild.
void schedule_tag_refresh(std::shared_ptr<server::AppState> state);

}  // namespace sorvani::tags
