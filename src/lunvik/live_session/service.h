#pragma once
// The live session's use cases, each sequence once: hosting the open set
// (the record it starts from, then the session stored with its files).
// The hosting route binds the listener in between, and tells the browsers
// once the session is stored.

#include <filesystem>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error/error.h"
#include "base/json/value.h"
#include "lunvik/live/live_fwd.h"
#include "lunvik/live_session/live_session.h"
#include "lunvik/live_session/live_session_fwd.h"
#include "records/live_set.h"

namespace sorvani::live_session {

inline constexpr std::string_view kAlreadyLive = "a live set is already running here: end it first";
inline constexpr std::string_view kSetDoesNotCheck = "the set does not check: fix it before hosting it";
inline constexpr std::string_view kFollowedSet =
    "this set is followed from another studio; only its master hosts it";

// The record a hosting of the open set starts: its tracks as shared, its
// program files and its set.mix as they stand, each act by `player` at one
// moment. Refused when the set does not check (refused, kSetDoesNotCheck)
// or is a guest's copy (conflict, kFollowedSet). Blocking file work, under
// the set's read lock.
Result<Record> hosted_record(const live::OpenSet& open, const std::string& player);

// Stores the hosting's session, with the friends of an earlier hosting of
// the set (peers.json), once its live files are saved; gives its status
// view. Refused (conflict, kAlreadyLive) when a session is held by then:
// that one stays. A save that fails stores nothing (internal).
boost::asio::awaitable<Result<json::Value>> begin_hosting(LiveState& live, std::filesystem::path home,
                                                          LiveSession session);

}  // namespace sorvani::live_session
