#pragma once
// The one runner of a subsystem's long work. A job runs detached on the
// studio's executor and holds the studio state; the runner tells the
// browsers how it goes, as studio events of the job's kind:
//
//   {"kind": <kind>, "state": "started"}
//   {"kind": <kind>, "state": "progress", "fraction": f, ...what the job adds}
//   {"kind": <kind>, "state": "done", ...what the job gave back}
//   {"kind": <kind>, "state": "failed", "error": <the error in one line>}
//
// Exactly one end event follows "started", also when the job throws. Only
// files that start jobs include this header (it names coroutines).

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/async/task.h"
#include "base/error/error.h"
#include "base/json/value.h"
#include "server/state/app_state.h"
#include "server/state/executor.h"

namespace sorvani::server {

enum class JobPhase { started, progress, done, failed };

// {"kind": kind, "state": <phase>} with the other members given.
json::Value job_event(std::string_view kind, JobPhase phase, json::Value::Object members = {});

// Handed to the job: reports how far it has come. Safe from any thread, so
// work on the blocking pool calls it as it goes.
class JobProgress {
 public:
  JobProgress(std::shared_ptr<const AppState> state, std::string kind)
      : state_(std::move(state)), kind_(std::move(kind)) {}

  // Publishes {"state": "progress", "fraction": fraction, ...more}.
  void operator()(double fraction, json::Value::Object more = {}) const;

 private:
  std::shared_ptr<const AppState> state_;
  std::string kind_;
};

// What the job does: its outcome's members go into the "done" event, its
// error into the "failed" one.
using JobBody =
    std::function<boost::asio::awaitable<Result<json::Value::Object>>(JobProgress progress)>;

// Starts `body` (a callable returning awaitable<void>) as a detached task on
// the studio's executor, with no events: for work that is no job of a
// subsystem (the quit, a warm-up). The callable should capture the state
// handle it needs; it lives as long as the task.
template <class F>
async::TaskHandle spawn_studio_task(const AppState& state, std::string name, F body) {
  return async::spawn_task(executor_of(state), std::move(body), std::move(name));
}

// Starts the job; nobody needs to keep the handle. The body, with what it
// captured, lives until the end event has been published.
async::TaskHandle run_job(std::shared_ptr<AppState> state, std::string kind, JobBody body);

}  // namespace sorvani::server
