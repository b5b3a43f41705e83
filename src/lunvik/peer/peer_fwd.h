#pragma once
// The peer subsystem's state by name only.

namespace sorvani::peer {
struct PeerState;
}  // namespace sorvani::peer
