#pragma once
// The studio's peer endpoint and its connections to masters.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error/error.h"
#include "base/p2p/p2p_fwd.h"
#include "lunvik/peer/peer_fwd.h"

namespace sorvani::peer {

inline constexpr std::string_view kEndpointFailurePrefix =
    "cannot start the studio's network endpoint: ";
inline constexpr std::string_view kRelayOnlyUnavailable =
    "relay-only mode needs a relay server, which this build lacks";
inline constexpr std::string_view kUnreachablePrefix = "cannot reach the master's studio: ";
inline constexpr std::string_view kNoKnownAddress =
    "no address is known for that studio here (this build has no relay: invite with a tailnet "
    "address)";
inline constexpr std::string_view kMasterSilent =
    "the master's studio did not answer (is it running and hosting?)";
// Where discovery knows the master no more but it was reached before: at
// that address, it did not answer now.
std::string no_answer_at(std::string_view address);
// The close of a connection refused because no live set is hosted here.
inline constexpr std::uint64_t kNoLiveSetCode = 1;
inline constexpr std::string_view kNoLiveSetReason = "no live set here";

// The studio's endpoint, bound the first time (with the node key, on
// SORVANI_P2P_ADDR or every interface on a port of the system's choosing),
// which also starts serving peer connections. SORVANI_P2P_RELAY_ONLY=1
// fails once the node key is loaded: this build has no relays. Failures begin with
// kEndpointFailurePrefix, and the next call tries again.
boost::asio::awaitable<Result<p2p::TransportHandle>> bind_peer_endpoint(
    std::shared_ptr<PeerState> state);

// The open connection to the master `id`, or a new one made within `limit`
// through the addresses the hooks know for it, else through the address it
// was last reached at (no_answer_at that address when it fails there).
boost::asio::awaitable<Result<p2p::ConnectionHandle>> open_master_connection(
    std::shared_ptr<PeerState> state, p2p::PeerId id, std::chrono::milliseconds limit);

}  // namespace sorvani::peer
