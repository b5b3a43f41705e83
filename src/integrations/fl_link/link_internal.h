#pragma once
// The link's state, shared by its listener and its sender.

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <optional>

#include "base/async/mutex.h"
#include "integrations/fl_link/link.h"

namespace sorvani::fl_link {

// One accepted script; the serial tells a replaced connection from the one
// in the slot now.
struct Script {
  boost::asio::ip::tcp::socket socket;
  std::uint64_t serial = 0;
};

struct FlLink {
  explicit FlLink(LinkOptions o) : options(o) {}
  const LinkOptions options;
  async::Mutex<std::optional<Script>> slot{std::nullopt};
  std::atomic<std::uint64_t> serials{0};
};

// Shuts the connection down and closes it: the script sees its end. A
// socket already gone is no error.
void close_script(Script& script);

}  // namespace sorvani::fl_link
