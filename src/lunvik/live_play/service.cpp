#include "lunvik/live_play/service.h"

#include <utility>
#include <vector>

#include "lunvik/live/codes.h"
#include "lunvik/live_session/live_session_state.h"
#include "lunvik/peer/master_links.h"
#include "records/live_set.h"

namespace sorvani::live_play {
namespace {

namespace net = boost::asio;

constexpr std::chrono::seconds kProposalForwardLimit{15};

// What a proposal needs of the session, copied before the lock goes.
struct ProposerView {
  std::string me;
  bool is_guest = false;
  std::optional<std::string> master;
  std::optional<std::string> token;
  std::optional<std::string> hosting;
  std::int64_t offset_ms = 0;
  std::vector<Entry> entries;
  std::optional<std::string> left_behind;
};

net::awaitable<std::optional<ProposerView>> proposer_view(LiveState& live) {
  auto held = co_await live.live.read();
  if (!*held) co_return std::nullopt;
  const live_session::LiveSession& session = **held;
  co_return ProposerView{session.me,        session.is_guest, session.master,         session.token,
                         session.hosting, session.offset_ms, session.record.entries, session.left_behind};
}

json::Value error_body(std::string message) {
  json::Value::Object body;
  body.emplace("error", json::Value(std::move(message)));
  return json::Value(std::move(body));
}

net::awaitable<Result<ProposalAnswer>> master_takes(MasterPlace place, Proposer proposer, Proposal proposal) {
  auto taking = take_proposal(std::move(place), std::move(proposer), std::move(proposal));
  Result<TakenProposal> taken = co_await std::move(taking);
  if (!taken) co_return std::move(taken).error();
  ProposalAnswer answer = verdict_answer(taken->verdict);
  answer.length = taken->length;
  co_return answer;
}

// A guest checks the proposal against its own copy at the master's time,
// then sends it, naming the hosting its copy follows, and hands back what
// the master answered.
net::awaitable<Result<ProposalAnswer>> guest_proposes(ProposePlace place, ProposerView view, Proposal proposal) {
  // The master would take it into a record this copy never follows.
  if (view.left_behind) co_return fail(ErrorKind::conflict, *view.left_behind);
  const std::int64_t master_now = live::unix_millis_now() + view.offset_ms;
  auto checking = guest_refusal(place.master.sets, std::move(view.entries), proposal, master_now);
  std::optional<Verdict> refused = co_await std::move(checking);
  if (refused) co_return verdict_answer(*refused);
  if (!view.master || !view.token) co_return fail(ErrorKind::conflict, std::string(kNotJoined));
  peer::PeerCall call;
  call.method = http::Method::Post;
  call.path = peer_propose_path(view.hosting);
  call.token = *view.token;
  call.body = to_json_value(proposal);
  call.limit = kProposalForwardLimit;
  auto asking = peer::send_peer_request(std::move(place.peers), *view.master, std::move(call));
  Result<peer::PeerAnswer> answer = co_await std::move(asking);
  if (!answer) co_return ProposalAnswer{502, error_body("the master did not answer: " + answer.error().message), {}};
  // The master's 401 is about this studio's peer token, never the
  // browser's own: passed on as it came, the page would say it is no
  // longer paired.
  if (answer->status == 401) co_return ProposalAnswer{409, error_body(std::string(kMasterTakesNoToken)), {}};
  co_return ProposalAnswer{answer->status, std::move(answer->value), {}};
}

}  // namespace

ProposalAnswer verdict_answer(const Verdict& verdict) {
  return ProposalAnswer{verdict.accepted ? 200 : 409, verdict_value(verdict), std::nullopt};
}

net::awaitable<Result<ProposalAnswer>> propose(ProposePlace place, Proposal proposal) {
  std::optional<ProposerView> view = co_await proposer_view(place.master.live);
  if (!view) co_return fail(ErrorKind::conflict, std::string(kNoLiveSet));
  if (!view->is_guest) {
    // The master's own producer proposes to the hosting it holds.
    auto taking = master_takes(place.master, Proposer{view->me, false, std::nullopt}, std::move(proposal));
    co_return co_await std::move(taking);
  }
  auto proposing = guest_proposes(std::move(place), std::move(*view), std::move(proposal));
  co_return co_await std::move(proposing);
}

std::string peer_propose_path(const std::optional<std::string>& hosting) {
  if (!hosting || !live::is_code(*hosting)) return "/peer/propose";
  return "/peer/propose?" + std::string(kHostingQueryKey) + "=" + *hosting;
}

net::awaitable<Result<ProposalAnswer>> take_friend_proposal(MasterPlace place, std::string sender,
                                                            std::optional<std::string> hosting, Proposal proposal) {
  Proposer proposer{std::move(sender), true, std::move(hosting)};
  auto taking = master_takes(std::move(place), std::move(proposer), std::move(proposal));
  co_return co_await std::move(taking);
}

}  // namespace sorvani::live_play
