#pragma once
// Serving peer connections: every incoming connection is let in only while
// a live set is hosted here (otherwise closed with kNoLiveSetCode and
// kNoLiveSetReason), and each stream a guest opens carries HTTP/1.1
// exchanges answered by the peer routes, one after another, by the same
// server code as the loopback server's connections (http::serve_stream)
// under the state's ServeLimits.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/p2p/p2p_fwd.h"
#include "lunvik/peer/peer_fwd.h"

namespace sorvani::peer {

// Accepts connections until the endpoint closes, each served on its own.
// Neither holds the state while waiting on the endpoint or a connection:
// the state owns the endpoint and closes it when it goes.
boost::asio::awaitable<void> accept_peer_connections(std::weak_ptr<PeerState> state,
                                                     p2p::TransportHandle endpoint);

// Admits or refuses one connection, then serves each stream the peer opens.
boost::asio::awaitable<void> serve_peer_connection(std::weak_ptr<PeerState> state,
                                                   p2p::ConnectionHandle connection);

}  // namespace sorvani::peer
