#pragma once
// The link to FL Studio's MIDI Controller Script. FL's scripting sandbox
// speaks raw sockets, not HTTP, so the script dials a port of its own on
// the loopback interface; the studio keeps the newest connection in one
// slot and writes command lines to it. Nothing is read from the script:
// a sent command means the operating system took the whole line.
//
// The slot is emptied when a write fails or runs past its time limit, and
// when the script ends its side of the connection, so "connected" never
// outlives the script. A newer script replaces (and closes) the older one.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "integrations/fl_link/fl_link_fwd.h"
#include "records/fl_link.h"

namespace sorvani::fl_link {

// A script that takes no bytes for this long is given up on: otherwise one
// stalled script would hold every send, status request and new connection.
inline constexpr std::chrono::milliseconds kWriteLimit{5000};

struct LinkOptions {
  std::chrono::milliseconds write_limit = kWriteLimit;
};

// A link with an empty slot; under `studio` it stays empty.
std::shared_ptr<FlLink> make_fl_link(LinkOptions options = {});

// Binds `ip`:`port` (0: a port the system picks) and starts the task that
// accepts scripts into the link's slot for the life of the runtime. The
// bound port, logged as "fl_control listening on <ip>:<bound>", or none
// when the bind failed: that is logged ("fl_control: cannot bind <shown>:
// ...", `shown` being the address as given) and the slot stays empty.
std::optional<std::uint16_t> start_fl_link(boost::asio::any_io_executor executor,
                                           std::shared_ptr<FlLink> link, const std::string& ip,
                                           std::uint16_t port, const std::string& shown);

enum class SendFailure { not_connected, write_failed };

struct FlSendError {
  SendFailure kind = SendFailure::not_connected;
  // "no FL script is connected", "could not write to the connected script: ..."
  std::string message;
};

// Writes the command's line whole to the connected script, one sender at a
// time, so lines never interleave. None when every byte was taken. A failed
// or timed-out write closes the connection and empties the slot.
boost::asio::awaitable<std::optional<FlSendError>> send_fl_command(FlLink& link,
                                                                   const Command& command);

// Whether the slot holds a script right now.
boost::asio::awaitable<bool> script_connected(FlLink& link);

}  // namespace sorvani::fl_link
