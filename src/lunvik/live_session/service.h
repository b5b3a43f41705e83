#pragma once
// The live session's use cases, each sequence once: hosting the open set
// (the record it starts from, then the session stored with its files), and
// saving a session's files off the runtime. The hosting route binds the
// listener in between, and tells the browsers once the session is stored.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error/error.h"
#include "base/json/value.h"
#include "lunvik/live/live_fwd.h"
#include "lunvik/live_session/live_files.h"
#include "lunvik/live_session/live_session.h"
#include "lunvik/live_session/live_session_fwd.h"
#include "records/live_session.h"
#include "records/live_set.h"

namespace sorvani::live {
struct OpenSet;
}  // namespace sorvani::live

namespace sorvani::live_session {

// Saves the session's live files (save_live_files) on the blocking pool, as
// the set store saves the set's: the save takes copies of the record and
// the friends, and the caller awaits it with the live write lock still
// held, so saves never overlap and a change is answered and published only
// once it is on disk. Nothing runs until it is awaited.
boost::asio::awaitable<Status> save_session_files(LiveState& live, std::filesystem::path home,
                                                  const LiveSession& session,
                                                  std::size_t most_record_bytes = kNoRecordCeiling);

inline constexpr std::string_view kAlreadyLive = "a live set is already running here: end it first";
inline constexpr std::string_view kSetDoesNotCheck = "the set does not check: fix it before hosting it";
inline constexpr std::string_view kFollowedSet =
    "this set is followed from another studio; only its master hosts it";

// The record a hosting of the open set starts (starting_record): its
// tracks as shared, its program files and its set.mix as they stand. A
// set.mix that states no tempo is hosted with a tempo line stating the one
// its check plays it at, so that the live set's clock counts the bars its
// check and renders count. Refused when the set does not check (refused,
// kSetDoesNotCheck), when it would not check with that tempo stated, when
// it is a guest's copy (conflict, kFollowedSet), and when the record would
// take more than kMostContentRecordBytes of record.json (refused, naming
// the largest programs). Blocking file work, under the set's read lock.
Result<RecordFile> hosted_record(const live::OpenSet& open, const std::string& player);

// The record a hosting starts, with a new hosting code: the set's tracks
// as shared, one file act per program and the mix act, each by `player`
// at `now_ms`.
RecordFile starting_record(std::string set, const std::string& player, std::int64_t now_ms,
                           std::vector<SharedTrack> tracks, std::vector<ProgramFile> programs, std::string mix);

// The largest parts of such a record, for a refusal that says what to take
// out: "big.klx 6.10 MB, set.mix 0.90 MB, lead.klx 0.20 MB, …" (three at
// most, by the bytes the record stores them in).
std::string largest_parts_text(const std::vector<ProgramFile>& programs, const std::string& mix);

// A size as a refusal names it: "10.85 MB" (of 1,048,576 bytes each).
std::string megabytes_text(std::size_t bytes);

// Stores the hosting's session, with the friends of an earlier hosting of
// the set (peers.json), once its live files are saved; gives its status
// view. Refused (conflict, kAlreadyLive) when a session is held by then:
// that one stays. A save that fails stores nothing (internal).
boost::asio::awaitable<Result<json::Value>> begin_hosting(LiveState& live, std::filesystem::path home,
                                                          LiveSession session);

}  // namespace sorvani::live_session
