#pragma once
// The studio's one peer endpoint (bound on first need, kept for the life
// of the process) and its open connections to masters, with the hooks
// through which the rest of the studio takes part: whether a live set is
// hosted here, the routes served to guests, where an id can be reached and
// who hears of the bind.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/async/mutex.h"
#include "base/error/error.h"
#include "base/p2p/transport.h"

namespace sorvani::http {
class Router;
}

namespace sorvani::peer {

struct PeerHooks {
  // Whether a live set is hosted here now (not followed from a master):
  // only then are guests let in. Unset: never.
  std::function<boost::asio::awaitable<bool>()> hosts_live_set;
  // The routes a master serves to guests, built once per admitted
  // connection. Unset: every request is answered 404.
  std::function<std::shared_ptr<const http::Router>()> peer_router;
  // The socket addresses ("ip:port") where a studio's endpoint may be
  // found, tried in order. Unset or empty: none is known.
  std::function<boost::asio::awaitable<Result<std::vector<std::string>>>(const p2p::PeerId&)>
      find_addresses;
  // Told once, right after the endpoint was bound (to publish its address).
  std::function<void(const p2p::PeerTransport&)> on_bound;
};

// Limits of the HTTP exchanges served over peer streams (the loopback
// server's, see http::ServerOptions).
struct ServeLimits {
  // A stream's next request must begin within this, and its head be
  // complete within this of its first byte.
  std::chrono::milliseconds head_timeout = std::chrono::seconds(30);
  // The longest pause while a request body arrives or a reply is taken.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
  // Request bodies beyond the route's own ceiling are refused; a request
  // head beyond this is too.
  std::uint32_t max_head_bytes = 16 * 1024;
};

// A guest's connections to its masters, by endpoint id.
struct MasterConnections {
  std::map<p2p::PeerId, p2p::ConnectionHandle> open;
  // The address each master was last reached at, kept after its connection
  // closed: a master that discovery no longer knows (its studio quit, or
  // was killed) is tried there and said not to answer there, not to have
  // no known address.
  std::map<p2p::PeerId, std::string> reached_at;
};

struct PeerState {
  PeerState() = default;
  // Closes the endpoint: the loop accepting on it waits inside it, so only
  // the close lets both go, and with them what the hooks hold (the
  // studio's address record among them).
  ~PeerState();
  PeerState(const PeerState&) = delete;
  PeerState& operator=(const PeerState&) = delete;

  // Where the studio lives and runs; set at start-up, before any bind.
  std::filesystem::path home;
  boost::asio::any_io_executor executor;
  PeerHooks hooks;
  p2p::Limits limits;
  ServeLimits serve;

  // The endpoint once bound. Holding the lock is the permit to bind.
  async::Mutex<p2p::TransportHandle> endpoint;
  // Connections to masters by endpoint id; the lock is held across a whole
  // connection attempt.
  async::Mutex<MasterConnections> master_connections;
};

// The studio's peer state over its home, on `executor`: ids are found, and
// the endpoint published once bound, through the folder of address
// records this user's studios share (and DNS-SD); without that folder
// (it cannot be made private) the studio is not found by its id, which is
// logged.
std::shared_ptr<PeerState> studio_peer_state(std::filesystem::path home,
                                             boost::asio::any_io_executor executor);

}  // namespace sorvani::peer
