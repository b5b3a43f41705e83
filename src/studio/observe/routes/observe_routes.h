#pragma once
// The kernel's side of renders exported into the watched folder: the task
// that observes each one the render watcher reports, and GET /api/exports,
// the history of what was observed.

#include <filesystem>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/async/task.h"
#include "base/http/router.h"

namespace sorvani::kernel {
struct KernelState;
}

namespace sorvani::observe {

// Adds GET /api/exports to the kernel router, behind its token check and
// CORS.
void add_observe_routes(http::Router& router, std::shared_ptr<kernel::KernelState> state);

// One observation of a render the watcher reported, once the file has
// stopped changing: observed once per path and modification time,
// measured, named by the model, recorded on "render.<stem>" (runtime.json
// is saved after), kept in the export history and published as "export"
// and "delta" messages. A file gone by then is not observed. Never fails.
boost::asio::awaitable<void> observe_export(std::filesystem::path path,
                                            std::shared_ptr<kernel::KernelState> state);

// Starts `observe_export` as a job on `executor` (the runtime's workers):
// one per file the watcher reports, nobody waits for it. The job tells only
// what the observation publishes itself; a job that throws is logged as
// "observing <path> failed: <what>" and publishes nothing.
async::TaskHandle start_observation(const boost::asio::any_io_executor& executor,
                                    std::filesystem::path path,
                                    std::shared_ptr<kernel::KernelState> state);

}  // namespace sorvani::observe
