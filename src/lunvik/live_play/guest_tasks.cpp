#include "lunvik/live_play/guest_tasks.h"

#include <algorithm>
#include <optional>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lunvik/live/codes.h"
#include "lunvik/live_play/clock_estimate.h"
#include "lunvik/live_play/watch_batch.h"
#include "lunvik/live_session/live_session_state.h"
#include "lunvik/live_session/peer_auth.h"

namespace sorvani::live_play {
namespace {

namespace net = boost::asio;
using std::chrono::milliseconds;

constexpr int kClockExchanges = 5;
constexpr milliseconds kClockRequestLimit = std::chrono::seconds(5);

net::awaitable<void> pause_for(milliseconds span) {
  net::steady_timer timer(co_await net::this_coro::executor, span);
  co_await timer.async_wait(net::use_awaitable);
}

// What a cycle of a task reads of the session: the guest's link, the
// record's length and the session's generation.
struct GuestView {
  GuestLink link;
  std::uint64_t held = 0;
  std::optional<live::EntryMark> last;  // the newest entry held
  std::uint64_t generation = 0;
};

net::awaitable<std::optional<GuestView>> read_guest_view(LiveState& live) {
  auto held = co_await live.live.read();
  if (!*held) co_return std::nullopt;
  const live_session::LiveSession& session = **held;
  std::optional<GuestLink> link = live_session::guest_link(session);
  if (!link) co_return std::nullopt;
  const std::vector<Entry>& entries = session.record.entries;
  std::optional<live::EntryMark> last;
  if (!entries.empty()) last = live::mark_of(entries.back());
  co_return GuestView{std::move(*link), entries.size(), std::move(last), session.generation};
}

peer::PeerCall record_call(const GuestView& view, int wait_seconds) {
  peer::PeerCall call;
  call.method = http::Method::Get;
  call.path = record_request_path(view.held, wait_seconds);
  call.token = view.link.token;
  call.limit = std::chrono::seconds(kRecordRequestLimitSeconds - kRecordWaitSeconds + wait_seconds);
  return call;
}

// Marks the session the view was read from as left behind by its master,
// so that the guest refuses to propose from it; a session that replaced it
// meanwhile is not touched.
net::awaitable<void> mark_left_behind(LiveState& live, std::uint64_t generation, std::string why) {
  auto held = co_await live.live.write();
  if (*held && (*held)->generation == generation) (*held)->left_behind = std::move(why);
}

}  // namespace

net::awaitable<void> record_watcher(std::shared_ptr<LiveState> live, GuestHooks hooks) {
  milliseconds refused_pause = hooks.pause;
  if (!hooks.now_ms) hooks.now_ms = live::unix_millis_now;
  // The first failed request since the master last answered.
  std::optional<std::int64_t> lost_since_ms;
  for (;;) {
    std::optional<GuestView> view = co_await read_guest_view(*live);
    if (!view) co_return;
    peer::PeerCall call = record_call(*view, hooks.record_wait_seconds);
    Result<peer::PeerAnswer> answer = co_await hooks.ask_master(view->link.master, std::move(call));
    if (!answer) {
      if (!lost_since_ms) lost_since_ms = hooks.now_ms();
      hooks.notice("the master cannot be reached since " + time_of_day_text(*lost_since_ms) + " (" +
                   answer.error().message + "): retrying");
      co_await pause_for(hooks.pause);
      continue;
    }
    lost_since_ms.reset();
    const int status = answer->status;
    if (status == 410) {
      hooks.notice(std::string(kMasterEnded));
      co_return;
    }
    // Revoked by the master: no later request is taken either.
    if (status == 403) {
      hooks.notice(std::string(live_session::kRemovedFromSet));
      co_return;
    }
    if (status == 401) {
      const long seconds = static_cast<long>((refused_pause.count() + 999) / 1000);
      hooks.notice("the master answered " + status_display(status) + ": retrying in " +
                   std::to_string(seconds) + " s");
      co_await pause_for(refused_pause);
      refused_pause = std::min(refused_pause * 2, hooks.longest_pause);
      continue;
    }
    refused_pause = hooks.pause;
    if (status < 200 || status > 299) {
      hooks.notice("the master answered " + status_display(status) + ": retrying");
      co_await pause_for(hooks.pause);
      continue;
    }
    // A master that hosted the set again keeps a new record; merging it
    // onto the old copy would mix two sets' acts. Nothing of it is taken,
    // now or later: the copy stays as it was until the producer leaves and
    // joins again.
    if (reply_of_another_record(answer->value, view->held, view->last)) {
      std::string why(kStartedAgain);
      co_await mark_left_behind(*live, view->generation, why);
      hooks.notice(std::move(why));
      co_return;
    }
    std::optional<std::vector<Entry>> batch = record_batch(answer->value);
    if (!batch) {
      // A master that answers at once with a reply that does not read would
      // otherwise be asked again at once, in a loop that never rests: only
      // an empty list of entries comes after the master held the request.
      co_await pause_for(hooks.pause);
      continue;
    }
    if (batch->empty()) continue;
    Status synced = co_await hooks.sync(view->link, std::move(*batch), record_sample_rate(answer->value));
    if (!synced) {
      hooks.notice(synced.error().message);
      co_await pause_for(hooks.pause);
    }
  }
}

net::awaitable<void> measure_master_clock(std::shared_ptr<LiveState> live, GuestHooks hooks) {
  std::optional<GuestView> view = co_await read_guest_view(*live);
  if (!view) co_return;
  std::vector<ClockSample> samples;
  for (int exchange = 0; exchange < kClockExchanges; ++exchange) {
    peer::PeerCall call;
    call.method = http::Method::Get;
    call.path = "/peer/clock";
    call.token = view->link.token;
    call.limit = kClockRequestLimit;
    const std::int64_t sent_ms = live::unix_millis_now();
    const auto started = std::chrono::steady_clock::now();
    Result<peer::PeerAnswer> answer = co_await hooks.ask_master(view->link.master, std::move(call));
    const auto round_trip = std::chrono::steady_clock::now() - started;
    if (!answer) continue;
    std::optional<std::int64_t> master_ms = master_clock_reading(answer->value);
    if (!master_ms) continue;
    samples.push_back({sent_ms, *master_ms,
                       std::chrono::duration_cast<milliseconds>(round_trip).count()});
  }
  const std::optional<ClockEstimate> estimate = best_clock_estimate(samples);
  if (!estimate) co_return;
  auto held = co_await live->live.write();
  // Only into the session it was measured for: one that replaced it
  // meanwhile (another join, another master) has clocks of its own.
  if (!*held || (*held)->generation != view->generation) co_return;
  const std::optional<GuestLink> now_link = live_session::guest_link(**held);
  if (!now_link || now_link->master != view->link.master || now_link->token != view->link.token) co_return;
  (*held)->offset_ms = estimate->offset_ms;
  (*held)->rtt_ms = estimate->rtt_ms;
}

net::awaitable<void> clock_sync_task(std::shared_ptr<LiveState> live, GuestHooks hooks) {
  for (;;) {
    co_await pause_for(hooks.clock_period);
    co_await measure_master_clock(live, hooks);
  }
}

}  // namespace sorvani::live_play
