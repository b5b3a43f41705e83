#include "lunvik/set_render/routes/set_render_routes.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "base/async/blocking.h"
#include "base/async/memory.h"
#include "base/fs/fs.h"
#include "base/json/body.h"
#include "lunvik/live/routes/live_routes.h"
#include "lunvik/live/set_busy.h"
#include "lunvik/live/set_store.h"
#include "lunvik/set_render/bounce.h"
#include "lunvik/set_render/service.h"
#include "records/live_bodies.h"
#include "server/state/helpers.h"
#include "server/state/jobs.h"

namespace sorvani::set_render {

// The query of the bounce route. The token "t" is checked by the router;
// it is named here so that a repeated one is refused like a repeated file.
struct BounceQuery {
  std::string file;
  std::optional<std::string> t;
};

}  // namespace sorvani::set_render

namespace sorvani::json {
template <>
struct Record<set_render::BounceQuery> {
  static constexpr std::string_view name = "BounceQuery";
  static constexpr auto fields = Fields{
      field("file", &set_render::BounceQuery::file),
      field("t", &set_render::BounceQuery::t, defaulted),
  };
};
}  // namespace sorvani::json

namespace sorvani::set_render {
namespace {

using boost::asio::awaitable;
using server::AppState;
using server::json_error;

std::shared_ptr<live::SetStore> set_store_of(const AppState& state) {
  return state.subsystems.share<live::SetStore>();
}

// The job's outcome, as the job runner hands it on.
Result<json::Value::Object> summary_members(Result<json::Value> summary) {
  if (!summary) return std::move(summary).error();
  return summary->as_object();
}

// Made outside any coroutine: g++ 12 destroys a coroutine parameter twice
// when a lambda inside the coroutine captures it.
awaitable<Result<json::Value::Object>> render_in_job(std::shared_ptr<live::SetStore> store,
                                                     SetRenderBody span) {
  return async::spawn_blocking([store = std::move(store), span] {
    Result<json::Value::Object> summary = summary_members(run_set_render(*store, span.from_bar, span.to_bar));
    // Each deck's voice and strip are freed at the render's end, and the
    // set's busy flag lets one render run at a time: what the allocator
    // kept of them goes back to the system, as after heavy work.
    async::give_back_free_memory();
    return summary;
  });
}

// The render is the studio's work, not the request's: it runs to its end
// and holds the busy flag until then, also when the browser goes away, and
// its bounce is told to the browsers once both files are written.
awaitable<http::Response> render_route(std::shared_ptr<AppState> state, SetRenderBody span) {
  co_await live::restore_last_set(state);
  Result<live::SetBusyHold> hold = state->subsystems.get<live::SetBusy>().try_take();
  if (!hold) co_return http::error_reply(hold.error());

  server::JobEvents events;
  events.done = [state](json::Value::Object) {
    server::broadcast_event(*state, server::studio_event("set"));
  };
  server::JobBody body = [hold = *hold, store = set_store_of(*state), span](server::JobProgress) {
    return render_in_job(store, span);
  };
  auto waiting = server::run_job_and_wait(server::executor_of(*state), "set render",
                                          std::move(events), std::move(body));
  Result<json::Value::Object> summary = co_await std::move(waiting);
  if (!summary) co_return http::error_reply(summary.error());
  co_return http::json_reply(json::write_value_compact(json::Value(std::move(summary).value())));
}

// The open file owns its descriptor from the start, so a request dropped
// while the file opens leaves nothing open behind.
struct OpenedBounce {
  std::shared_ptr<const http::FileHandle> file;
  std::uint64_t size = 0;
};

// The set's own file, opened beneath the home without following a link: one
// planted under the bounce's name or its folder's is refused, not served.
Result<OpenedBounce> open_bounce(const fs::Path& path) {
  auto opened = fs::open_own_file(path);
  if (!opened) return fail(ErrorKind::not_found, opened.error().message);
  auto file = std::make_shared<const http::FileHandle>(opened->release());
  struct stat info {};
  if (::fstat(file->fd(), &info) != 0) return fail(ErrorKind::not_found, fs::last_os_error_text());
  return OpenedBounce{std::move(file), static_cast<std::uint64_t>(info.st_size)};
}

awaitable<Result<OpenedBounce>> start_open(fs::Path path) {
  return async::spawn_blocking([path = std::move(path)] { return open_bounce(path); });
}

awaitable<http::Response> bounce_route(std::shared_ptr<AppState> state, http::Request& request) {
  auto query = http::extract_query<BounceQuery>(request, json::read_query<BounceQuery>);
  if (!query.ok()) co_return std::move(query).refusal();
  co_await live::restore_last_set(state);
  const std::string& name = query.value().file;
  if (!is_bounce_file_name(name)) co_return json_error(400, "not a bounce of this set");
  fs::Path folder;
  {
    const std::shared_ptr<live::SetStore> store = set_store_of(*state);
    const live::SetReadGuard open = co_await store->read();
    if (!*open) co_return json_error(409, "no set is open");
    folder = (*open)->folder;
  }
  const fs::Path path = folder / "bounces" / name;
  // Opened and sent without the set's lock: a set replaced meanwhile does
  // not stop a stream that has started.
  auto opening = start_open(path);
  Result<OpenedBounce> opened = co_await std::move(opening);
  if (!opened) {
    co_return http::error_reply(
        fs::save_failure(folder, path, std::move(opened).error(), fs::FileUse::read));
  }
  http::Response reply;
  reply.headers.set("Content-Type", "audio/wav");
  reply.file = http::FileBody{std::move(opened->file), 0, opened->size};
  co_return reply;
}

}  // namespace

void add_set_render_routes(http::Router& router, std::shared_ptr<AppState> state) {
  router.post("/api/app/set/render",
              http::json_endpoint<SetRenderBody>(read_set_render_body,
                                                 [state](http::Request&, SetRenderBody body) {
                                                   return render_route(state, body);
                                                 }));
  router.get("/api/app/set/bounce", http::token_in_query(server::with_state(state, bounce_route)));
}

}  // namespace sorvani::set_render
