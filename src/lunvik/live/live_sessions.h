#pragma once
// What the set routes ask of a live session between studios. While a live
// set runs here (hosted, or followed from a master) its program and tracks
// change only through proposals and the master; the routes ask this
// interface before they change the set, and hand it the new track list
// afterwards. The studio keeps one in its state, the live play module's.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "records/live_set.h"

namespace sorvani::live {

enum class LiveRole {
  hosts,    // this studio hosts the live set
  follows,  // this studio joined the set as a guest and follows its master
};

class LiveSessions {
 public:
  virtual ~LiveSessions() = default;

  // The role of this studio in the live set running here; none: no live
  // set runs.
  virtual boost::asio::awaitable<std::optional<LiveRole>> running() = 0;
  // Why a track's markers or tempo may not change now; none: they may.
  virtual boost::asio::awaitable<std::optional<std::string>> track_edit_refusal() = 0;
  // Why the hosted session's record cannot take the tracks of `next` (the
  // set as a change would leave it) as its newest track list, asked before
  // the change: a change its guests would never get is refused rather
  // than made. None: it can, or nothing here hosts that set.
  virtual boost::asio::awaitable<std::optional<std::string>> tracks_refusal(const SetFile& next) = 0;
  // Tells the hosted session the open set's tracks changed, so its guests
  // get the new list. Nothing to do without a hosted session.
  virtual boost::asio::awaitable<void> share_track_changes() = 0;
};

}  // namespace sorvani::live
