#pragma once
// A guest's two background tasks. The record watcher long-polls the
// master's record for the entries after the ones held and hands each batch
// to the guest sync; clock sync keeps the estimate of the master's wall
// clock. Neither holds the live lock across a request, a sync or a pause.
//
// What the tasks do to the outside goes through GuestHooks, so that the
// studio wires its peer requests, its guest sync and its status notices in
// one place.

#include <chrono>
#include <cstdint>
#include <filesystem>  // live_session.h names paths without including it
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error/error.h"
#include "lunvik/live_play/watch_batch.h"
#include "lunvik/live_session/live_session.h"
#include "lunvik/live_session/live_session_fwd.h"
#include "lunvik/peer/master_request.h"
#include "records/live_set.h"

namespace sorvani::live_play {

using live_session::GuestLink;
using live_session::LiveState;

struct GuestHooks {
  // One request to the master as the guest names it (send_peer_request).
  std::function<boost::asio::awaitable<Result<peer::PeerAnswer>>(std::string master, peer::PeerCall call)>
      ask_master;
  // Merges a batch into the session's record and fetches what it needs,
  // at the set's sample rate when the master told it; fails with the text
  // the producer sees.
  std::function<boost::asio::awaitable<Status>(GuestLink link, std::vector<Entry> batch,
                                               std::optional<std::uint32_t> sample_rate)>
      sync;
  // Sets the session's status line (and tells the browsers), on its own.
  std::function<void(std::string status)> notice;
  // The pause after a failure, and the longest one a refused token backs
  // off to.
  std::chrono::milliseconds pause = std::chrono::seconds(3);
  std::chrono::milliseconds longest_pause = std::chrono::seconds(60);
  // Between two clock measurements.
  std::chrono::milliseconds clock_period = std::chrono::seconds(15);
  // How long the master may hold a record request that finds nothing new.
  int record_wait_seconds = kRecordWaitSeconds;
  // The wall clock, in Unix milliseconds: since when the master could not
  // be reached.
  std::function<std::int64_t()> now_ms;
};

// The master no longer hosts the set: the watcher stops.
inline constexpr std::string_view kMasterEnded = "the master ended the set";
// The master hosted the set again, with a record of its own: the watcher
// stops, and the guest's proposals are refused with this. It tells no
// counts, which would stay as they were the moment it was noticed while
// the master's record goes on.
inline constexpr std::string_view kStartedAgain =
    "the master started the set again, so this copy is of its earlier hosting: leave and join again";

// Follows the master's record until the session is gone, is not a guest's
// with a master and token, the master says it ended the set (410) or
// revoked this guest (403, kRemovedFromSet), or it answers from another
// record than the copy's (it hosted the set again).
// Other failures are retried after a pause; a refused token (401) waits
// twice as long each time, up to the longest pause. While requests fail,
// the status says since when (the first failure in a row, local time):
// "the master cannot be reached since 14:02 (<why>): retrying".
boost::asio::awaitable<void> record_watcher(std::shared_ptr<LiveState> live, GuestHooks hooks);

// Five exchanges with the master's clock route, one after the other; the
// best one's offset and round trip go into the session it was measured
// for (not into a session that replaced it meanwhile). No usable answer:
// nothing changes.
boost::asio::awaitable<void> measure_master_clock(std::shared_ptr<LiveState> live, GuestHooks hooks);

// Waits a period, measures, and again, until aborted.
boost::asio::awaitable<void> clock_sync_task(std::shared_ptr<LiveState> live, GuestHooks hooks);

}  // namespace sorvani::live_play
