#pragma once
// Stand-in for the FL Studio link of `serve`: the listener that FL's
// controller script dials into. It binds, logs, accepts and keeps the newest
// connection; the commands the link will send over it (and the kernel
// state's link status) come with the FL Studio link itself.

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <string>

namespace sorvani::app::services {

struct FlLink;  // the shared link state: the connected script's socket

// Starts the listener task on `executor` and returns at once. A failed bind
// is the task's own log line ("fl_control: cannot bind {}: {}"); the
// address is an IP address and port in their standard text form.
std::shared_ptr<FlLink> start_fl_link(boost::asio::any_io_executor executor,
                                      const std::string& address, unsigned short port,
                                      const std::string& shown_address);

}  // namespace sorvani::app::services
