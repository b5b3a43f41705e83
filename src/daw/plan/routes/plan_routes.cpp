/*
 * Answers two plan requests of the browser: one compiles a plan text against the open project and
 * reports, the other compiles and then renders it. Both handlers begin with the same steps in the
 * same order: refuse a text that is too long, snapshot the open project, take a heavy place,
 * compile. The render handler then moves the compiled plan and the snapshot into a job that runs
 * under the same place, and broadcasts events before each pass and once the render has succeeded.
 */
#include "daw/plan/routes/plan_routes.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "base/async/blocking.h"
#include "base/async/heavy.h"
#include "base/fs/fs.h"
#include "base/json/value.h"
#include "daw/plan/service.h"
#include "daw/project/session_change.h"
#include "lang/lexer/forms.h"
#include "lang/plan/pass_lines.h"
#include "lang/plan/plan.h"
#include "records/plan_bodies.h"
#include "server/state/helpers.h"
#include "server/state/snapshot.h"

namespace sorvani::plan {
namespace {

using boost::asio::awaitable;
using server::AppState;

constexpr std::string_view kPlanHasErrors = "the plan has errors";

// Keeps the snapshot beside the check, because the summary lines need its session and a render
// takes over its folder and session.
struct CheckedPlan {
  server::ProjectSnapshot open;
  PlanCheck check;
};

// The graph is read and the text compiled on the heavy lane, under the
// request's place: both read files or work through text of any length the
// browser sends.
awaitable<Result<CheckedPlan>> check_against(const async::HeavyPlace& place,
                                             server::ProjectSnapshot open, std::string source) {
  // The job owns the snapshot and the text, so it does not depend on this coroutine's parameters
  // while it runs elsewhere.
  auto job = [open = std::move(open), source = std::move(source)]() mutable {
    PlanCheck check = check_plan(open.dir, *open.session, source);
    // open is moved only after check_plan has read its folder and session.
    return CheckedPlan{std::move(open), std::move(check)};
  };
  co_return co_await async::spawn_heavy(place, std::move(job));
}

// Each pass's rendered time times its plays, a looping pass counted once.
double listening_seconds(const CompiledPlan& plan) {
  double seconds = 0.0;
  for (const PlanPass& pass : plan.passes) {
    // A pass of 10 seconds played 3 times and a looping pass (play 0) of 8 seconds make 30 + 8 =
    // 38.
    seconds += pass_render_seconds(pass) * static_cast<double>(pass.play == 0 ? 1 : pass.play);
  }
  return seconds;
}

json::Value summary_value(const CheckedPlan& checked) {
  json::Value::Array lines;
  if (checked.check.plan) {
    for (std::string& line : describe_plan_passes(checked.check.plan->passes, *checked.open.session)) {
      lines.emplace_back(std::move(line));
    }
  }
  return json::Value(std::move(lines));
}

// A plan that did not compile still gets an ordinary reply, with its diagnostics, 0 seconds and an
// empty summary; the render route answers 422 for the same text.
http::Response check_reply(const CheckedPlan& checked) {
  json::Value::Object reply;
  reply.emplace("accepted", json::Value(checked.check.report.accepted));
  reply.emplace("declarations", json::Value::array());
  reply.emplace("diagnostics", to_json_value(checked.check.report.diagnostics));
  reply.emplace("seconds", json::Value(checked.check.plan ? listening_seconds(*checked.check.plan) : 0.0));
  reply.emplace("summary", summary_value(checked));
  return http::json_reply(json::write_value_compact(json::Value(std::move(reply))));
}

http::Response refusal_with_diagnostics(const CheckReport& report) {
  json::Value::Object reply;
  reply.emplace("diagnostics", to_json_value(report.diagnostics));
  reply.emplace("error", json::Value(kPlanHasErrors));
  return http::json_reply(json::write_value_compact(json::Value(std::move(reply))), 422);
}

json::Value rendered_event(const json::Value& plan) {
  json::Value::Object event;
  event.emplace("kind", json::Value("plan"));
  // Read from the finished object, since the job that held the plan's name has been moved away by
  // then.
  const json::Value* name = plan.find("name");
  event.emplace("name", name ? *name : json::Value());
  event.emplace("state", json::Value("rendered"));
  return json::Value(std::move(event));
}

// Checking holds the text, its reading and its findings at once.
std::optional<http::Response> refuse_large_plan(const PlanRequest& request) {
  // The limit counts bytes and is inclusive: a text of exactly kLargestProgramBytes passes.
  if (request.source.size() <= lexer::kLargestProgramBytes) return std::nullopt;
  return server::json_error(413, lexer::program_too_large(request.source.size()));
}

awaitable<http::Response> handle_check(std::shared_ptr<AppState> state, PlanRequest request) {
  if (auto refused = refuse_large_plan(request)) co_return std::move(*refused);
  std::optional<server::ProjectSnapshot> open = co_await server::snapshot_open_project(*state);
  if (!open) co_return server::json_error(409, project::kNoProjectOpen);
  // Taken only now, so a refused text or a missing project does not use up a place.
  Result<async::HeavyPlace> place = co_await async::take_heavy_place();
  if (!place) co_return http::error_reply(place.error());
  Result<CheckedPlan> checked =
      co_await check_against(*place, std::move(*open), std::move(request.source));
  if (!checked) co_return http::error_reply(checked.error());
  co_return check_reply(*checked);
}

awaitable<http::Response> handle_render(std::shared_ptr<AppState> state, PlanRequest request) {
  if (auto refused = refuse_large_plan(request)) co_return std::move(*refused);
  std::optional<server::ProjectSnapshot> open = co_await server::snapshot_open_project(*state);
  if (!open) co_return server::json_error(409, project::kNoProjectOpen);
  // One place for the check and the render after it.
  Result<async::HeavyPlace> place = co_await async::take_heavy_place();
  if (!place) co_return http::error_reply(place.error());
  Result<CheckedPlan> checked =
      co_await check_against(*place, std::move(*open), std::move(request.source));
  if (!checked) co_return http::error_reply(checked.error());
  if (!checked->check.plan) co_return refusal_with_diagnostics(checked->check.report);
  // The clock starts after the check, so seconds covers the render and any wait for it to start,
  // not the compiling.
  const auto started = std::chrono::steady_clock::now();
  PlanRenderJob job;
  job.plan = std::move(*checked->check.plan);
  job.project = std::move(checked->open.dir);
  job.session = std::move(checked->open.session);
  job.diagnostics = std::move(checked->check.report.diagnostics);
  // Holds its own share of the app state, which the render may need after the request is gone.
  job.publish = [state](json::Value event) { server::broadcast_event(*state, std::move(event)); };
  // The job is not the request's: when the browser goes away it still
  // runs to its end and leaves its folder, untold.
  auto body = [job = std::move(job)]() mutable { return render_plan(std::move(job)); };
  // The outer Result tells whether the job itself came to an end, the inner one whether the render
  // succeeded.
  Result<Result<json::Value>> ended = co_await async::spawn_heavy(*place, std::move(body));
  if (!ended) co_return server::json_error(500, "plan render panicked: " + ended.error().message);
  if (!*ended) {
    const std::string& failure = ended->error().message;
    // The status comes from the failure's text by way of told_failure_kind and not from the
    // error's own kind, so rewording such a message can change the status.
    co_return server::json_error(http::status_of(fs::told_failure_kind(failure)), failure);
  }
  json::Value plan = std::move(*ended).value();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  // Added after plan.json was saved, so the reply has it and the file does not.
  plan["seconds"] = json::Value(elapsed.count());
  server::broadcast_event(*state, rendered_event(plan));
  co_return http::json_reply(json::write_value_compact(plan));
}

template <class Fn>
http::Endpoint plan_body_endpoint(std::shared_ptr<AppState> state, Fn fn) {
  return http::json_endpoint<PlanRequest>(read_plan_request_body,
                                          [state = std::move(state), fn](http::Request&, PlanRequest body) {
                                            // state is copied into each call, because the endpoint
                                            // serves many requests and has to keep its own.
                                            return fn(state, std::move(body));
                                          });
}

}  // namespace

void add_plan_routes(http::Router& router, std::shared_ptr<AppState> state) {
  router.post("/api/app/plan/check", plan_body_endpoint(state, handle_check));
  router.post("/api/app/plan/render", plan_body_endpoint(state, handle_render));
}

}  // namespace sorvani::plan
