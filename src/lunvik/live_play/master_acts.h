#pragma once
// What the master does to its live session: start and stop the clock, take
// a proposal, end the session, guard and share track changes, and find a
// shared track's file. Each change runs under the live lock (the live lock
// before the open set's), is saved while the lock is held, and gives the
// record's new length, which the caller publishes once the lock is gone.
// A save that fails leaves the session as it was and is the result
// (ErrorKind::internal): nothing is told done that the disk lacks.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error/error.h"
#include "base/json/value.h"
#include "lunvik/live/live_fwd.h"
#include "lunvik/live_session/live_session_fwd.h"
#include "records/live_set.h"
#include "records/live_set_reply.h"


namespace sorvani::live_play {

using Path = std::filesystem::path;
using live_session::LiveState;

// Where a master's changes are made: its live state, its open set and the
// studio home under which the live files lie.
struct MasterPlace {
  LiveState& live;
  live::SetStore& sets;
  Path home;
};

inline constexpr std::string_view kNoLiveSet = "no live set: host one or join one";
inline constexpr std::string_view kFollowsMaster = "this set follows its master; only the master changes its tracks";
inline constexpr std::string_view kPlayingTrackEdit =
    "the set is playing: stop it before changing a track's markers or tempo";

// Appends the play act (from `bar`, or where the clock stands) and saves;
// gives the record's new length. Refusals as play_act's, conflict
// kOnlyMasterStarts without a hosted session, and conflict
// live_session::kRecordFull when its stop would no longer fit after it.
boost::asio::awaitable<Result<std::uint64_t>> start_live_set(MasterPlace place, std::optional<double> bar);
// The same for the stop act (kOnlyMasterStops), which always fits.
boost::asio::awaitable<Result<std::uint64_t>> stop_live_set(MasterPlace place);

// Who proposes: the master's own producer, or a guest under its friend's
// name, whose proposal names the hosting it was made against (its copy's
// record's `hosting`; none from a studio that names none).
struct Proposer {
  std::string by;
  bool guest = false;
  std::optional<std::string> hosting;
};

// The refusal of a guest's proposal made against another hosting than the
// one held (rule:live-ended), whether or not the guest has noticed.
inline constexpr std::string_view kEarlierHosting = "this studio follows an earlier hosting of the set";

struct Verdict {
  bool accepted = false;
  std::uint64_t seq = 0;          // accepted: the mix entry's
  std::optional<double> at_bar;  // accepted: where its earliest timed line acts
  std::vector<ProposalIssue> refusals;
};

struct TakenProposal {
  Verdict verdict;
  std::optional<std::uint64_t> length;  // accepted: the record's new length, to publish
};

// Judges a proposal against the record and the open set, with its files
// seen over the set's folder without being written; accepted, appends one
// file entry per file and the mix entry by the proposer, writes the files
// and set.mix through the set store, then saves the live files. A guest's
// proposal against another hosting is refused (kEarlierHosting), and one
// that would take record.json past what proposals may fill
// (live_session::kMostContentRecordBytes) is refused with rule:live-size
// once its save finds it so. A write or save that fails otherwise puts
// back the files, set.mix and the record and is the result (internal).
boost::asio::awaitable<Result<TakenProposal>> take_proposal(MasterPlace place, Proposer proposer,
                                                            Proposal proposal);

// {"accepted": true, "at_bar", "seq"} or {"accepted": false, "refusals"}.
json::Value verdict_value(const Verdict& verdict);

// A guest's own check of a proposal before it is sent: over a copy of its
// record, at the master's time, against its open set with the proposal's
// files seen there. None when it passes (or no set is open to check).
boost::asio::awaitable<std::optional<Verdict>> guest_refusal(live::SetStore& sets,
                                                             std::vector<Entry> entries,
                                                             Proposal proposal, std::int64_t master_now_ms);

// Takes the session out; a guest's guest.json is deleted (failures
// ignored). True when there was a session.
boost::asio::awaitable<bool> end_live_session(LiveState& live, const Path& home);

// Why a track's markers or tempo may not change now; none: they may.
boost::asio::awaitable<std::optional<std::string>> live_track_edit_guard(LiveState& live);

// Why the hosted record cannot take the tracks of `next` as a tracks act
// (live_session::kRecordFull); none when it can, when they are the tracks
// shared last, or when `next` is not the hosted set.
boost::asio::awaitable<std::optional<std::string>> shared_tracks_refusal(LiveState& live, const SetFile& next);

// Appends a tracks act when the open set's tracks differ from those shared
// last, and saves; gives the new length to publish, none when nothing was
// appended. A failed save drops the act again and appends nothing.
boost::asio::awaitable<std::optional<std::uint64_t>> share_track_changes(MasterPlace place);

// The file of the shared track with this hash: 404 "not a track of this
// set" unless the newest tracks act lists it, 404 "the master no longer has
// this track" unless the open set holds it. The path comes from the open
// set's track, never from the request.
boost::asio::awaitable<Result<Path>> shared_track_file(MasterPlace place, std::string hash);

}  // namespace sorvani::live_play
