#pragma once
// POST /api/app/live/host: hosting the open set as its master.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/http/router.h"
#include "lunvik/live_session/tailnet.h"
#include "server/state/app_state.h"

namespace sorvani::live_session {

// Where a set is hosted: over the peer transport, or on one tailnet or
// loopback socket address.
struct InternetMode {};
struct TailnetMode {
  IpAddress ip;
  std::uint16_t port = 0;
};
using HostingMode = std::variant<InternetMode, TailnetMode>;

// The refusal of an address that does not read: 422 with its message.
struct AddressRefusal {
  int status = 422;
  std::string message;
};

// The listener of a set hosted on a tailnet or loopback address takes at
// most this many connections from one IP address, and this many in all,
// with the studio server's rule: a newcomer beyond a cap closes the one
// of those connections that has waited longest for a request, or is
// refused with 503 when none is waiting. Guests on one machine share an
// address; each keeps a few connections open.
inline constexpr std::size_t kPeerListenerConnectionsPerAddress = 16;
inline constexpr std::size_t kPeerListenerConnections = 128;

// Reads the body's `addr` (the "tailscale" keyword aside): blank is
// internet, else a socket address or a bare IP (port 7790) on a tailnet or
// loopback range.
std::variant<HostingMode, AddressRefusal> hosting_mode_of_address(std::string_view trimmed);

http::Endpoint host_endpoint(std::shared_ptr<server::AppState> state);

}  // namespace sorvani::live_session
