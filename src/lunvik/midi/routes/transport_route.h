#pragma once
// POST /api/app/midi/transport: the browser's own playing of the open set
// (a bounce), which the MIDI output follows while no live session runs.
// Body {"playing", "bar", "at_ms"}; answers the MIDI status.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/http/router.h"

namespace sorvani::server {
struct AppState;
}

namespace sorvani::midi {

inline constexpr std::string_view kPlayingNeedsBar = "playing needs bar (from 1) and at_ms";
inline constexpr std::string_view kTransportOutOfRange =
    "bar runs from 1 to 1000000 and at_ms from 0 to 253402300799999 (the end of the year 9999)";
// The furthest bar a transport or a preview names: far past any set's end,
// and small enough that every time computed from it stays exact.
inline constexpr double kLastBar = 1'000'000;
// 9999-12-31T23:59:59.999Z in milliseconds since the Unix epoch.
inline constexpr std::int64_t kLastTransportMs = 253'402'300'799'999;

// The refusal of a transport, or none when it may be stored.
std::optional<std::string_view> transport_refusal(bool playing, std::optional<double> bar,
                                                  std::optional<std::int64_t> at_ms);

http::Endpoint midi_transport_handler(std::shared_ptr<server::AppState> state);

}  // namespace sorvani::midi
