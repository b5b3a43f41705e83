// A guest's request to its master: the peer way under a deadline, or the
// direct way through the one HTTP client on the blocking pool.

#include "lunvik/peer/master_request.h"

#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/blocking.h"
#include "base/async/task.h"
#include "base/http/stream_client.h"
#include "base/model_client/http_client.h"

namespace sorvani::peer {
namespace {

namespace net = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

using SharedOutcome = std::shared_ptr<std::optional<Result<PeerReply>>>;

// The exchange runs as a task of its own, so that a deadline that passes
// leaves it behind at once: aborted, it releases its stream and connection
// attempt as soon as its transport lets go, without holding up the caller.
net::awaitable<Result<PeerReply>> exchange_within(std::shared_ptr<MasterLinks> links,
                                                  p2p::PeerId master, PeerCall call) {
  auto executor = co_await net::this_coro::executor;
  const auto limit = call.limit;
  SharedOutcome outcome = std::make_shared<std::optional<Result<PeerReply>>>();
  auto body = [links, master, call = std::move(call), outcome]() -> net::awaitable<void> {
    *outcome = co_await peer_exchange(*links, master, call);
  };
  async::TaskHandle task = async::spawn_task(executor, std::move(body), "peer exchange");
  net::steady_timer deadline(executor, limit);
  auto ended = task.join();
  auto passed = deadline.async_wait(net::use_awaitable);
  auto first = co_await (std::move(ended) || std::move(passed));
  // A reply that is in when the deadline passes is still taken; the task's
  // end is what makes its outcome safe to read here.
  if ((first.index() == 0 || task.is_finished()) && *outcome) co_return std::move(**outcome);
  task.abort();
  co_return fail("the master's studio took too long to answer");
}

Result<PeerReply> exchange_directly(const MasterAddress& address, const PeerCall& call) {
  model_client::HttpRequest request;
  request.url = "http://" + address + call.path;
  request.method = std::string(http::method_name(call.method));
  if (call.token) request.headers.push_back("authorization: Bearer " + *call.token);
  if (call.body) {
    request.headers.push_back("content-type: application/json");
    request.body = json::write_value_compact(*call.body);
  }
  request.time_limit = call.limit;
  request.reply_ceiling = kPeerReplyCeiling;
  // A guest's watch of its master waits long for news; quitting the studio
  // must not wait with it.
  request.still_wanted = [] { return !async::runtime_stopping(); };
  model_client::HttpReply reply = model_client::http_exchange(request);
  if (reply.failure == model_client::HttpFailure::too_large) {
    return fail(ErrorKind::too_large, "the answer broke off: the master's studio sent more than " +
                                          std::to_string(kPeerReplyCeiling >> 20) + " MiB");
  }
  if (!reply.answered()) {
    return fail("cannot reach the master at " + address + ": " + reply.error);
  }
  if (!reply.ok()) return fail(reply.error);
  return PeerReply{static_cast<std::uint16_t>(reply.status), std::move(reply.body)};
}

}  // namespace

json::Value answer_value(std::string_view body) {
  json::ReadResult<json::Value> read = json::parse_value(body);
  if (!read.ok()) return nullptr;
  return std::move(read).value();
}

net::awaitable<Result<PeerAnswer>> send_to_master(std::shared_ptr<MasterLinks> links,
                                                  MasterTarget master, PeerCall call) {
  // Either way, nothing in the path or the token may reach the wire as
  // more than itself: a path that is no origin-form path ("@elsewhere/")
  // would even change the host of the direct way's address.
  if (!http::is_origin_target(call.path) || (call.token && !http::is_field_value(*call.token))) {
    co_return fail(ErrorKind::internal,
                   "the request cannot be written: its method, path or a header is not valid");
  }
  Result<PeerReply> reply = Error();
  if (auto* id = std::get_if<p2p::PeerId>(&master)) {
    reply = co_await exchange_within(std::move(links), *id, std::move(call));
  } else {
    auto direct = [address = std::get<MasterAddress>(master), call = std::move(call)] {
      return exchange_directly(address, call);
    };
    reply = co_await async::spawn_blocking(std::move(direct));
  }
  if (!reply.ok()) co_return std::move(reply).error();
  co_return PeerAnswer{reply->status, answer_value(reply->body)};
}

}  // namespace sorvani::peer
