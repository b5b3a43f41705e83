#pragma once
// Turning a touchpad's input reports into frames of fingers: contacts are
// gathered over one or more reports until the count the device announced
// is reached, then the ones touching (and confident) become a TouchFrame
// with positions scaled to 0..1 over the slot's logical range.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "integrations/touchpad/layout.h"
#include "records/touchpad.h"

namespace sorvani::touchpad {

// The most contacts one frame gathers, whatever count a device announces:
// precision touchpads report five fingers at most, and a count beyond any
// real device must not let the pending list grow report after report.
inline constexpr std::size_t kMostContacts = 10;

struct PendingContact {
  std::uint32_t id = 0;
  std::int32_t raw_x = 0;
  std::int32_t raw_y = 0;
  bool tip = false;
  bool confident = false;
  std::int32_t x_min = 0;
  std::int32_t x_max = 0;
  std::int32_t y_min = 0;
  std::int32_t y_max = 0;
};

// What a reader keeps per device for its life.
struct DeviceReadState {
  Identification identification;
  std::vector<PendingContact> pending;
  std::size_t expected = 0;  // 0: no frame being gathered
};

// True when the usage is among the buttons on in that page and collection;
// false also when the parser refuses.
bool touch_usage_on(TouchpadProvider& parser, const ParserData& data, ReportBytes report,
                    std::uint16_t usage_page, std::uint16_t link_collection, std::uint16_t usage);

// Applies one report of a device with the given layout; the finished frame
// when this report completed one.
std::optional<TouchFrame> apply_report(TouchpadProvider& parser, const TouchpadLayout& layout,
                                       DeviceReadState& state, ReportBytes report);

// The position of a raw value over a logical range, clamped to 0..1; 0 for
// an empty range.
double scale_position(std::int32_t raw, std::int32_t min, std::int32_t max);

// "#{id} {x:.3},{y:.3}" for each contact of the frame.
std::vector<std::string> format_touch_contacts(const TouchFrame& frame);

// The line `touchpad --watch` prints for a frame: its contacts joined by
// two spaces, or "(lifted)".
std::string watch_line(const TouchFrame& frame);

}  // namespace sorvani::touchpad
