#pragma once
// HTTP between a guest studio and its master: one request on a new stream
// of the cached connection to the master, its reply read whole. The
// endpoint's side (the connection cache and the connection attempts) is
// reached through MasterLinks, so the exchange runs over any connection
// that opens byte streams.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error/error.h"
#include "base/http/message.h"
#include "base/json/value.h"
#include "base/p2p/p2p_fwd.h"

namespace sorvani::http {
class ByteStream;
}

namespace sorvani::peer {


// No answer of a master comes near this; a larger one is refused rather
// than held in memory.
inline constexpr std::size_t kPeerReplyCeiling = 16u << 20;

// One request to a master, as its callers give it.
struct PeerCall {
  http::Method method = http::Method::Get;
  std::string path;                 // origin form: "/peer/record?since=3&wait=20"
  std::optional<std::string> token;  // sent as a Bearer credential
  std::optional<json::Value> body;   // sent as compact JSON
  std::chrono::milliseconds limit{0};  // the whole request
};

struct PeerReply {
  std::uint16_t status = 0;
  std::string body;
};

// An open connection to a master, as an exchange uses it.
class MasterLink {
 public:
  virtual ~MasterLink() = default;
  // A new bidirectional stream; fails with the transport's one-line text
  // when the connection is dead.
  virtual boost::asio::awaitable<Result<std::shared_ptr<http::ByteStream>>> open_stream() = 0;
  // Why the connection ended, in one line; none while it is open. A
  // master that closes the connection says why (the close's reason), which
  // tells the producer more than the stream's own failure.
  virtual std::optional<std::string> closed_why() const = 0;
};
using MasterLinkHandle = std::shared_ptr<MasterLink>;

// The studio's connections to its masters.
class MasterLinks {
 public:
  virtual ~MasterLinks() = default;
  // The cached connection to `master` while it is open, else a new one made
  // within `limit` and cached; fails with the endpoint's message.
  virtual boost::asio::awaitable<Result<MasterLinkHandle>> open(const p2p::PeerId& master,
                                                                std::chrono::milliseconds limit) = 0;
  // Drops whatever connection is cached for `master`.
  virtual boost::asio::awaitable<void> evict(const p2p::PeerId& master) = 0;
};

// The headers of a request to a master, in order: "host" "master", then
// "authorization" with the token, then "content-type" with a body.
std::vector<http::Header> peer_request_headers(const PeerCall& call);

// One exchange with the master named by its endpoint id: connected within
// the smaller of the call's limit and 20 seconds, a dead cached connection
// evicted and connected again once (within 20 seconds). The reply's status
// is not judged. The call's limit as a whole is the caller's to enforce.
boost::asio::awaitable<Result<PeerReply>> peer_exchange(MasterLinks& links,
                                                        const p2p::PeerId& master,
                                                        const PeerCall& call);

}  // namespace sorvani::peer
