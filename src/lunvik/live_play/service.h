#pragma once
// Live play's use cases that the routes call whole: a producer's proposal,
// taken here when this studio hosts the set, or checked against the
// guest's copy and sent to the master, whose answer comes back as it came;
// and a friend's proposal that reaches the master's peer route. The
// master's acts themselves (play, stop, take_proposal, ending) are
// master_acts.h.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error/error.h"
#include "base/json/value.h"
#include "lunvik/live_play/master_acts.h"
#include "lunvik/peer/peer_fwd.h"
#include "records/live_set_reply.h"

namespace sorvani::live_play {

// Where a proposal goes: the master's own place, and the peer endpoint a
// guest's proposal reaches its master through.
struct ProposePlace {
  MasterPlace master;
  std::shared_ptr<peer::PeerState> peers;
};

// What the proposer hears: a verdict taken here (200 accepted, 409
// refused), a guest's own refusal (409), the master's answer as it came
// (its status and body) but for a 401 (409 kMasterTakesNoToken), or 502
// {"error": "the master did not answer: ..."}.
struct ProposalAnswer {
  int status = 200;
  json::Value body;
  // Accepted here: the record's new length, which the caller publishes.
  std::optional<std::uint64_t> length;
};

inline constexpr std::string_view kNotJoined = "not joined";
// A guest's proposal the master answered 401: the master's refusal of this
// studio's peer token, which the browser must not read as a refusal of its
// own token (it would say the page is no longer paired).
inline constexpr std::string_view kMasterTakesNoToken =
    "the master no longer takes this studio's token (it ended the set, or invited you again): ask it "
    "for a new invite";

// The producer's proposal in this studio's live session. Failures: conflict
// kNoLiveSet without a session, conflict kNotJoined for a guest without
// its master's address or token, conflict with the reason a guest left
// behind by a master that hosted again says, and take_proposal's own.
boost::asio::awaitable<Result<ProposalAnswer>> propose(ProposePlace place, Proposal proposal);

// A friend's proposal at the master's peer route, under the friend's name,
// naming the hosting it was made against (take_proposal refuses one made
// against another, or naming none).
boost::asio::awaitable<Result<ProposalAnswer>> take_friend_proposal(MasterPlace place, std::string sender,
                                                                    std::optional<std::string> hosting,
                                                                    Proposal proposal);

// A guest's proposal names its hosting in the query of the master's peer
// route: "/peer/propose?hosting=<code>" ("/peer/propose" for none, or for
// a code that is not one).
inline constexpr std::string_view kHostingQueryKey = "hosting";
std::string peer_propose_path(const std::optional<std::string>& hosting);

// The reply body of a verdict: {"accepted": true, "at_bar", "seq"} or
// {"accepted": false, "refusals"} (verdict_value), with its status.
ProposalAnswer verdict_answer(const Verdict& verdict);

}  // namespace sorvani::live_play
