#pragma once
// `sorvani touchpad [--watch S]`: lists the precision touchpads, prints the
// report on the one the pad would use as JSON, and with --watch prints the
// fingers on it frame by frame for that many seconds.

#include <cstdint>
#include <cstdio>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "base/error/error.h"

namespace sorvani::touchpad {
class TouchpadReader;
}

namespace sorvani::app {

// The listing and the report are printed whatever follows; a watch that
// cannot subscribe ends with the subscription's error.
boost::asio::awaitable<Status> run_touchpad_command(std::optional<std::uint64_t> watch,
                                                    touchpad::TouchpadReader& reader,
                                                    std::FILE* out = stdout);

}  // namespace sorvani::app
