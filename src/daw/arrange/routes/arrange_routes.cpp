#include "daw/arrange/routes/arrange_routes.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/async/blocking.h"
#include "base/log/log.h"
#include "daw/arrange/arrange_state.h"
#include "daw/arrange/arrangement_file.h"
#include "daw/arrange/service.h"
#include "daw/project/session_store.h"
#include "server/state/executor.h"
#include "server/state/helpers.h"
#include "server/state/jobs.h"
#include "studio/tags/routes/tags_routes.h"
#include "studio/tags/service.h"
#include "studio/tags/tags_state.h"

namespace sorvani::arrange {
namespace {

using boost::asio::awaitable;
using server::AppState;
using Clock = std::chrono::steady_clock;

// Ends the claim on the studio's one arrangement however the job ends.
class ArrangingClaim {
 public:
  explicit ArrangingClaim(std::shared_ptr<ArrangeState> state) : state_(std::move(state)) {}
  ~ArrangingClaim() { state_->arranging.exchange(false); }
  ArrangingClaim(const ArrangingClaim&) = delete;
  ArrangingClaim& operator=(const ArrangingClaim&) = delete;

 private:
  std::shared_ptr<ArrangeState> state_;
};

// The pipeline's progress as job progress: the final step always, the
// others only when more than 200 ms have passed since the last one told.
class ThrottledProgress {
 public:
  explicit ThrottledProgress(server::JobProgress progress) : progress_(std::move(progress)) {}

  void start() { last_ = Clock::now(); }

  void operator()(double fraction, std::string_view what) {
    const Clock::time_point now = Clock::now();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_);
    if (!(fraction >= 1.0) && waited.count() <= 200) return;
    last_ = now;
    json::Value::Object more;
    more.emplace("what", json::Value(std::string(what)));
    progress_(fraction, std::move(more));
  }

 private:
  server::JobProgress progress_;
  Clock::time_point last_;
};

// Takes the arrangement into the open session (when it is still the
// project arranged), keeping the session from before the first
// arrangement, then writes the arrangement record. A failure of either of
// the first two fails the job and writes no record.
awaitable<Result<json::Value::Object>> arrange_job(std::shared_ptr<AppState> state,
                                                   std::shared_ptr<const project::Project> open,
                                                   server::JobProgress progress) {
  auto pipeline = [open, progress]() {
    auto sink = std::make_shared<ThrottledProgress>(progress);
    sink->start();
    ProgressSink told = [sink](double fraction, std::string_view what) { (*sink)(fraction, what); };
    return arrange_copy(*open->session, told);
  };
  Result<std::shared_ptr<const Arranged>> arranged = co_await async::spawn_blocking(std::move(pipeline));
  if (!arranged) co_return std::move(arranged).error();
  std::shared_ptr<const Arranged> result = std::move(arranged).value();

  project::SessionChange take = take_arrangement(open->dir, result);
  Status taken = co_await state->project->update_if_open(open->dir, std::move(take));
  if (!taken) co_return std::move(taken).error();

  auto save = [dir = open->dir, result] { return save_arranged_record(dir, *result); };
  Status written = co_await async::spawn_blocking(std::move(save));
  if (!written) {
    log::get("sorvani")->warn("arrangement record not written: {}", written.error().one_line());
  }
  json::Value::Object done;
  done.emplace("summary", arranged_report(*result));
  co_return done;
}

// The job's whole course: nothing at all when no project is open, else its
// events through the job runner, then the tag refresh after a success. The
// claim ends last.
awaitable<void> arrange_course(std::shared_ptr<AppState> state,
                               std::shared_ptr<ArrangeState> arrange_state) {
  ArrangingClaim claim(std::move(arrange_state));
  std::optional<project::Project> snapshot = co_await state->project->snapshot();
  if (!snapshot) co_return;
  auto open = std::make_shared<const project::Project>(std::move(*snapshot));
  server::JobBody body = [state, open](server::JobProgress progress) {
    return arrange_job(state, open, std::move(progress));
  };
  server::JobEvents events = server::studio_job_events(state, "arrange");
  auto run = server::run_job_and_wait(server::executor_of(*state), "arrange", std::move(events),
                                      std::move(body));
  Result<json::Value::Object> outcome = co_await std::move(run);
  if (!outcome) co_return;
  // The entities follow the arrangement; the refresh tells its own end.
  Result<tags::BuildOutcome> refreshed =
      co_await tags::refresh_open_project_tags(*state->project, state->subsystems.get<tags::TagsState>(),
                                               tags::tag_build_runner(state));
  (void)refreshed;
}

awaitable<http::Response> handle_arrange(std::shared_ptr<AppState> state) {
  {
    auto open = co_await state->project->read();
    if (!open->has_value()) co_return server::json_error(409, project::kNoProjectOpen);
    if (std::optional<std::string> refusal = laid_out_refusal(*(*open)->session)) {
      co_return server::json_error(409, *refusal);
    }
  }
  if (!start_arrange_job(state)) {
    co_return server::json_error(409, "an arrangement is already running");
  }
  co_return http::json_reply("{\"started\":true}");
}

awaitable<http::Response> handle_arrangement(std::shared_ptr<AppState> state) {
  std::optional<server::Path> dir;
  {
    auto open = co_await state->project->read();
    if (open->has_value()) dir = (*open)->dir;
  }
  if (!dir) co_return server::json_error(409, project::kNoProjectOpen);
  auto load = [dir = *dir] { return load_arrangement(dir); };
  Result<std::optional<Arrangement>> loaded = co_await async::spawn_blocking(std::move(load));
  if (loaded && *loaded) {
    co_return http::json_reply(json::write_value_compact(arrangement_report(**loaded)));
  }
  json::Value::Object none;
  none.emplace("arranging",
               json::Value(state->subsystems.get<ArrangeState>().arranging.load()));
  none.emplace("sections", json::Value(json::Value::Array{}));
  co_return http::json_reply(json::write_value_compact(json::Value(std::move(none))));
}

}  // namespace

bool start_arrange_job(std::shared_ptr<AppState> state) {
  std::shared_ptr<ArrangeState> arrange_state = state->subsystems.share<ArrangeState>();
  if (arrange_state->arranging.exchange(true)) return false;
  const AppState& s = *state;
  server::spawn_studio_task(s, "arrange", [state = std::move(state), arrange_state] {
    return arrange_course(state, arrange_state);
  });
  return true;
}

void on_project_open(const std::shared_ptr<AppState>& state, const project::Project& opened) {
  // A running arrangement keeps the studio's one claim: nothing starts.
  if (arrangement_due(*opened.session)) (void)start_arrange_job(state);
}

void add_arrange_routes(http::Router& router, std::shared_ptr<AppState> state) {
  router.post("/api/app/arrange", http::Endpoint([state](http::Request&) {
                return handle_arrange(state);
              }));
  router.get("/api/app/arrangement", http::Endpoint([state](http::Request&) {
               return handle_arrangement(state);
             }));
}

}  // namespace sorvani::arrange
