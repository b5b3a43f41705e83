// One HTTP exchange with a master over a stream of its connection.

#include "lunvik/peer/exchange.h"

#include <algorithm>
#include <utility>

#include "base/http/byte_stream.h"
#include "base/http/stream_client.h"

namespace sorvani::peer {
namespace {

namespace net = boost::asio;

// The longest a connection attempt to a master may take.
constexpr std::chrono::milliseconds kConnectLimit = std::chrono::seconds(20);

// The failures of the HTTP client, each under the prefix the producer
// reads; a connection the master closed is described by its close.
Error exchange_failure(http::StreamReply reply, const MasterLink& link) {
  const bool stream_failed = reply.failure == http::StreamFailure::no_answer ||
                             reply.failure == http::StreamFailure::broke_off;
  if (std::optional<std::string> why = link.closed_why(); why && stream_failed) {
    reply.error = std::move(*why);
  }
  switch (reply.failure) {
    case http::StreamFailure::unusable:
      return fail(ErrorKind::internal, reply.error);
    case http::StreamFailure::no_answer:
      return fail("the master's studio did not answer: " + reply.error);
    case http::StreamFailure::too_large:
      return fail(ErrorKind::too_large,
                  "the answer broke off: the master's studio sent more than " +
                      std::to_string(kPeerReplyCeiling >> 20) + " MiB");
    case http::StreamFailure::broke_off:
    case http::StreamFailure::none:
      break;
  }
  return fail("the answer broke off: " + reply.error);
}

}  // namespace

std::vector<http::Header> peer_request_headers(const PeerCall& call) {
  std::vector<http::Header> headers{{"host", "master"}};
  if (call.token) headers.push_back({"authorization", "Bearer " + *call.token});
  if (call.body) headers.push_back({"content-type", "application/json"});
  return headers;
}

net::awaitable<Result<PeerReply>> peer_exchange(MasterLinks& links, const p2p::PeerId& master,
                                                const PeerCall& call) {
  Result<MasterLinkHandle> link = co_await links.open(master, std::min(call.limit, kConnectLimit));
  if (!link.ok()) co_return std::move(link).error();
  Result<std::shared_ptr<http::ByteStream>> stream = co_await (*link)->open_stream();
  if (!stream.ok()) {
    // The cached connection is dead: evicted, and made once more.
    co_await links.evict(master);
    link = co_await links.open(master, kConnectLimit);
    if (!link.ok()) co_return std::move(link).error();
    stream = co_await (*link)->open_stream();
    if (!stream.ok()) co_return fail("lost the master's studio: " + stream.error().message);
  }

  http::StreamRequest request;
  request.method = call.method;
  request.target = call.path;
  request.headers = peer_request_headers(call);
  if (call.body) request.body = json::write_value_compact(*call.body);
  http::StreamReply reply =
      co_await http::exchange_on_stream(**stream, request, kPeerReplyCeiling);
  if (!reply.ok()) co_return exchange_failure(std::move(reply), **link);
  co_return PeerReply{static_cast<std::uint16_t>(reply.status), std::move(reply.body)};
}

}  // namespace sorvani::peer
