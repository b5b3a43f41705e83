#pragma once
// Serving peer connections: every incoming connection is let in only while
// a live set is hosted here (otherwise closed with kNoLiveSetCode and
// kNoLiveSetReason), and each stream a guest opens carries HTTP/1.1
// exchanges answered by the peer routes, one after another.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/p2p/p2p_fwd.h"
#include "lunvik/peer/peer_fwd.h"

namespace sorvani::http {
class Router;
}

namespace sorvani::p2p {
class PeerStream;
}

namespace sorvani::peer {

struct ServeLimits;

// Accepts connections until the endpoint closes, each served on its own.
// Neither holds the state while waiting on the endpoint or a connection:
// the state owns the endpoint and closes it when it goes.
boost::asio::awaitable<void> accept_peer_connections(std::weak_ptr<PeerState> state,
                                                     p2p::TransportHandle endpoint);

// Admits or refuses one connection, then serves each stream the peer opens.
boost::asio::awaitable<void> serve_peer_connection(std::weak_ptr<PeerState> state,
                                                   p2p::ConnectionHandle connection);

// Answers the HTTP/1.1 requests on one stream with the router, until the
// guest ends the stream, a reply closes it or a time limit passes.
boost::asio::awaitable<void> serve_peer_stream(p2p::PeerStream stream,
                                               std::shared_ptr<const http::Router> router,
                                               ServeLimits limits);

}  // namespace sorvani::peer
