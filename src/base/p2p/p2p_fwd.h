#pragma once
// The peer transport's types by name only, for state that holds an endpoint
// or its connections without awaiting on them.

#include <array>
#include <cstdint>
#include <memory>

namespace sorvani::p2p {

// An ed25519 key's 32 bytes: a secret seed, or a public key, which is an
// endpoint's id.
using KeyBytes = std::array<std::uint8_t, 32>;
using PeerId = KeyBytes;

class PeerTransport;
class PeerConnection;
class PeerStream;

using TransportHandle = std::shared_ptr<PeerTransport>;
using ConnectionHandle = std::shared_ptr<PeerConnection>;

}  // namespace sorvani::p2p
