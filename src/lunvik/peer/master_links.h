#pragma once
// The studio's side of requests to masters: its endpoint's connection
// cache as the exchange uses it, discovery plugged into the endpoint, and
// send_peer_request, which reads the master's identifier and sends the
// request the way it names.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error/error.h"
#include "base/p2p/p2p_fwd.h"
#include "lunvik/peer/master_request.h"
#include "lunvik/peer/peer_fwd.h"

namespace sorvani::discovery {
class Discovery;
}

namespace sorvani::peer {

struct PeerHooks;

// A peer connection as a MasterLink.
MasterLinkHandle link_over(p2p::ConnectionHandle connection);

// The endpoint's connections to masters: open_master_connection, and the
// eviction of a cached one.
std::shared_ptr<MasterLinks> endpoint_links(std::shared_ptr<PeerState> state);

// Ids are found through `discovery`, and the endpoint is published there
// once bound.
void use_discovery(PeerHooks& hooks, std::shared_ptr<discovery::Discovery> discovery);

// The address the master `master` (an endpoint id) was last reached at;
// none for a master named by its address, or one not reached yet.
boost::asio::awaitable<std::optional<std::string>> reached_address(std::shared_ptr<PeerState> state,
                                                                   std::string_view master);
// Takes `address` as the one `master` was last reached at unless one is
// known already: a guest back from a restart, from what it saved, so that
// a master discovery no longer knows is still tried there. An address that
// is no socket address, or a master that is no endpoint id, is passed over.
boost::asio::awaitable<void> remember_reached_address(std::shared_ptr<PeerState> state, std::string_view master,
                                                      std::string address);

// One request of a guest to its master, named as the guest holds it (an
// endpoint id, or a tailnet or loopback address), under the call's limit.
// A master identifier that does not read fails with parse_endpoint_id's
// message and sends nothing.
boost::asio::awaitable<Result<PeerAnswer>> send_peer_request(std::shared_ptr<PeerState> state,
                                                             std::string_view master,
                                                             PeerCall call);

}  // namespace sorvani::peer
