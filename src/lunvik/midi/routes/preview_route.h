#pragma once
// GET /api/app/midi/preview?from_bar=&to_bar=&clock=: the MIDI messages the
// map in force makes for a span of bars of the open set, without sending
// anything: {"clocks", "messages", "tempo"}.

#include <memory>
#include <optional>
#include <string_view>

#include "base/http/router.h"

namespace sorvani::server {
struct AppState;
}

namespace sorvani::midi {

inline constexpr std::string_view kPreviewSpan = "from_bar at least 1, to_bar after it";
inline constexpr std::string_view kPreviewTooFar = "from_bar and to_bar are at most 1000000";

// The refusal of a span of bars, or none when it may be previewed. A value
// that is not a number fails the comparisons.
std::optional<std::string_view> preview_span_refusal(double from_bar, double to_bar);

http::Endpoint midi_preview_handler(std::shared_ptr<server::AppState> state);

}  // namespace sorvani::midi
