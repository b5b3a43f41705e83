#include "lunvik/set_tracks/routes/set_tracks_routes.h"

#include <utility>
#include <vector>

#include "base/async/blocking.h"
#include "base/json/body.h"
#include "lunvik/live/live_sessions.h"
#include "lunvik/live/routes/live_routes.h"
#include "lunvik/live/set_busy.h"
#include "lunvik/live/set_store.h"
#include "lunvik/set_tracks/chunk.h"
#include "lunvik/set_tracks/peaks.h"
#include "lunvik/set_tracks/service.h"
#include "lunvik/set_tracks/set_tracks_state.h"
#include "lunvik/set_tracks/track_edit.h"
#include "lunvik/set_tracks/track_file.h"
#include "records/live_bodies.h"
#include "server/state/helpers.h"
#include "server/state/jobs.h"

namespace sorvani::set_tracks {

// The query of the peaks route.
struct PeaksQuery {
  std::string track;
  std::uint64_t n = kDefaultPeakBuckets;
};

}  // namespace sorvani::set_tracks

namespace sorvani::json {
template <>
struct Record<set_tracks::PeaksQuery> {
  static constexpr std::string_view name = "PeaksQuery";
  static constexpr auto fields = Fields{
      field("track", &set_tracks::PeaksQuery::track),
      field("n", &set_tracks::PeaksQuery::n, defaulted),
  };
};
}  // namespace sorvani::json

namespace sorvani::set_tracks {
namespace {

using boost::asio::awaitable;
using server::AppState;
using server::json_error;

constexpr std::string_view kNoSetOpen = "no set is open";

std::shared_ptr<live::SetStore> set_store_of(const AppState& state) {
  return state.subsystems.share<live::SetStore>();
}

std::shared_ptr<live::LiveSessions> sessions_of(const AppState& state) {
  return state.subsystems.share<live::LiveSessions>();
}

// What every route that answers with the set ends with: the browsers told,
// the set's state as the reply.
awaitable<http::Response> set_changed_reply(std::shared_ptr<AppState> state) {
  const std::shared_ptr<live::LiveSessions> sessions = sessions_of(*state);
  co_await sessions->share_track_changes();
  server::broadcast_event(*state, server::studio_event("set"));
  co_return co_await live::set_snapshot_reply(state);
}

awaitable<http::Response> add_track(std::shared_ptr<AppState> state, AddTrack body) {
  co_await live::restore_last_set(state);
  TrackPlace place{*set_store_of(*state), *sessions_of(*state), state->subsystems.get<live::SetBusy>(),
                   [state](const std::string& message) {
                     json::Value::Object progress;
                     progress.emplace("message", json::Value(message));
                     server::broadcast_event(*state, server::studio_event("set-progress", std::move(progress)));
                   }};
  auto adding = add_track_file(std::move(place), std::move(body.path));
  Status added = co_await std::move(adding);
  if (!added) co_return http::error_reply(added.error());
  co_return co_await set_changed_reply(state);
}

// The set as `change` would leave it, when it holds; none without an open
// set or when the change is refused (the store then says why).
awaitable<std::optional<SetFile>> changed_copy(live::SetStore& store, const live::SetChange& change) {
  std::optional<SetFile> copy;
  {
    live::SetReadGuard open = co_await store.read();
    if (*open) copy = (*open)->set;
  }
  if (copy && !change(*copy)) copy.reset();
  co_return copy;
}

// Runs a change of the open set's file through its store. "no set is
// open" when the store had no set to hand the change.
awaitable<http::Response> change_set(std::shared_ptr<AppState> state, live::SetChange change) {
  co_await live::restore_last_set(state);
  const std::shared_ptr<live::LiveSessions> sessions = sessions_of(*state);
  if (std::optional<std::string> refused = co_await sessions->track_edit_refusal()) {
    co_return json_error(409, *refused);
  }
  // A hosted set's guests get its tracks through the record: a change the
  // record cannot take is refused here, before the set changes.
  if (std::optional<SetFile> next = co_await changed_copy(*set_store_of(*state), change)) {
    if (std::optional<std::string> refused = co_await sessions->tracks_refusal(*next)) {
      co_return json_error(409, *refused);
    }
  }
  bool reached = false;
  live::SetChange counted = [&reached, change = std::move(change)](SetFile& set) {
    reached = true;
    return change(set);
  };
  const std::shared_ptr<live::SetStore> store = set_store_of(*state);
  Result<SetFile> changed = co_await store->change(std::move(counted));
  if (!changed) {
    if (!reached) co_return json_error(409, kNoSetOpen);
    co_return http::error_reply(changed.error());
  }
  co_return co_await set_changed_reply(state);
}

awaitable<http::Response> edit_track_route(std::shared_ptr<AppState> state, std::string id,
                                           EditTrack edit) {
  live::SetChange change = [id = std::move(id), edit = std::move(edit)](SetFile& set) {
    return edit_track(set, id, edit);
  };
  return change_set(std::move(state), std::move(change));
}

awaitable<http::Response> remove_track_route(std::shared_ptr<AppState> state, std::string id) {
  live::SetChange change = [id = std::move(id)](SetFile& set) { return remove_track(set, id); };
  return change_set(std::move(state), std::move(change));
}

awaitable<Result<std::shared_ptr<const std::string>>> start_chunk(std::shared_ptr<AppState> state,
                                                                  SetRenderBody span) {
  // The job takes the set's lock itself, on its own thread.
  return server::run_blocking_job(*state, "set chunk",
                                  [store = set_store_of(*state),
                                   kept = state->subsystems.share<SetTracksState>(), span] {
                                    return render_chunk(*store, kept->chunks, span.from_bar,
                                                        span.to_bar);
                                  });
}

awaitable<http::Response> chunk_route(std::shared_ptr<AppState> state, SetRenderBody span) {
  co_await live::restore_last_set(state);
  auto rendering = start_chunk(state, span);
  Result<std::shared_ptr<const std::string>> wav = co_await std::move(rendering);
  if (!wav) co_return http::error_reply(wav.error());
  http::Response reply;
  reply.headers.set("Content-Type", "audio/wav");
  reply.body = **wav;
  co_return reply;
}

awaitable<Result<TrackPeaks>> start_peaks(std::shared_ptr<AppState> state, PeaksQuery query) {
  return async::spawn_blocking([store = set_store_of(*state), query = std::move(query)] {
    return track_peaks(*store, query.track, query.n);
  });
}

awaitable<http::Response> peaks_route(std::shared_ptr<AppState> state, http::Request& request) {
  auto query = http::extract_query<PeaksQuery>(request, json::read_query<PeaksQuery>);
  if (!query.ok()) co_return std::move(query).refusal();
  co_await live::restore_last_set(state);
  const std::string track = query.value().track;
  auto computing = start_peaks(state, std::move(query).value());
  Result<TrackPeaks> peaks = co_await std::move(computing);
  if (!peaks) co_return http::error_reply(peaks.error());
  co_return http::json_reply(peaks_reply_json(*peaks, track));
}

}  // namespace

void add_set_tracks_routes(http::Router& router, std::shared_ptr<AppState> state) {
  router.post("/api/app/set/tracks",
              http::json_endpoint<AddTrack>(read_add_track_body,
                                            [state](http::Request&, AddTrack body) {
                                              return add_track(state, std::move(body));
                                            }));
  router.put("/api/app/set/tracks/:id",
             http::json_endpoint<EditTrack>(read_edit_track_body,
                                            [state](http::Request& request, EditTrack body) {
                                              return edit_track_route(
                                                  state, std::string(request.param("id")),
                                                  std::move(body));
                                            }));
  router.post("/api/app/set/tracks/:id/remove", http::Endpoint([state](http::Request& request) {
                return remove_track_route(state, std::string(request.param("id")));
              }));
  router.post("/api/app/set/chunk",
              http::json_endpoint<SetRenderBody>(read_set_render_body,
                                                 [state](http::Request&, SetRenderBody body) {
                                                   return chunk_route(state, body);
                                                 }));
  router.get("/api/app/set/peaks", server::with_state(state, peaks_route));
}

}  // namespace sorvani::set_tracks
