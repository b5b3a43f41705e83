/*
 * Assembles touch frames from a touchpad's input reports, where one frame may be spread over
 * several reports. apply_report is called for each report in order of arrival, and DeviceReadState
 * carries the expected count and the contacts gathered so far from one call to the next. Once
 * enough contacts are pending they become a frame with positions scaled to 0..1, which the last
 * two functions turn into text.
 */
#include "integrations/touchpad/frames.h"

#include <algorithm>
#include <cstdio>

namespace sorvani::touchpad {
namespace {

// Where this report leaves the count of contacts of the frame being
// gathered: a new count (above 0) restarts the frame; 0 continues it.
void update_expected(TouchpadProvider& parser, const TouchpadLayout& layout,
                     DeviceReadState& state, ReportBytes report) {
  if (layout.contact_count) {
    const std::optional<std::uint32_t> count =
        parser.usage_value(layout.parser, report, kDigitizerPage, *layout.contact_count,
                           kContactCount);
    if (count) {
      const auto announced = static_cast<std::int32_t>(*count);
      if (announced > 0) {
        // The cap must match what can be gathered, since a frame is complete only when `pending`
        // reaches this number.
        state.expected = std::min<std::size_t>(std::size_t(announced), kMostContacts);
        state.pending.clear();
      }
      return;
    }
  }
  // With no readable count, each report starts a frame afresh and all its slots are expected.
  state.expected = std::min(layout.slots.size(), kMostContacts);
  state.pending.clear();
}

void gather_contacts(TouchpadProvider& parser, const TouchpadLayout& layout,
                     DeviceReadState& state, ReportBytes report) {
  for (const ContactSlot& slot : layout.slots) {
    // Slots beyond the announced count are left unread: with a count of 1 and five slots, only the
    // first readable one is taken.
    if (state.pending.size() >= state.expected) break;
    const std::uint16_t lc = slot.link_collection;
    const auto x = parser.usage_value(layout.parser, report, kDesktopPage, lc, kUsageX);
    const auto y = parser.usage_value(layout.parser, report, kDesktopPage, lc, kUsageY);
    if (!x || !y) continue;
    const auto id = parser.usage_value(layout.parser, report, kDigitizerPage, lc,
                                       kContactIdentifier);
    PendingContact contact;
    contact.id = id ? *id : lc;
    contact.raw_x = static_cast<std::int32_t>(*x);
    contact.raw_y = static_cast<std::int32_t>(*y);
    // A contact without its tip switch is still gathered, because it counts towards `expected`;
    // frame_of drops it later.
    contact.tip = touch_usage_on(parser, layout.parser, report, kDigitizerPage, lc, kTipSwitch);
    contact.confident =
        !slot.has_confidence ||
        touch_usage_on(parser, layout.parser, report, kDigitizerPage, lc, kConfidence);
    // The ranges travel with the contact, as frame_of sees only the pending list and not the
    // slots.
    contact.x_min = slot.x_min;
    contact.x_max = slot.x_max;
    contact.y_min = slot.y_min;
    contact.y_max = slot.y_max;
    state.pending.push_back(contact);
  }
}

TouchFrame frame_of(const std::vector<PendingContact>& pending) {
  TouchFrame frame;
  for (const PendingContact& c : pending) {
    if (!c.tip || !c.confident) continue;
    frame.contacts.push_back(TouchContact{c.id, scale_position(c.raw_x, c.x_min, c.x_max),
                                          scale_position(c.raw_y, c.y_min, c.y_max)});
  }
  return frame;
}

}  // namespace

// Usages that cannot be read count as off.
bool touch_usage_on(TouchpadProvider& parser, const ParserData& data, ReportBytes report,
                    std::uint16_t usage_page, std::uint16_t link_collection, std::uint16_t usage) {
  const auto on = parser.usages_on(data, report, usage_page, link_collection);
  return on && std::find(on->begin(), on->end(), usage) != on->end();
}

// With a range of 100 to 500, raw 300 gives 0.5 and raw 50 gives -0.125, clamped to 0. An empty or
// reversed range gives 0 and avoids dividing by zero.
double scale_position(std::int32_t raw, std::int32_t min, std::int32_t max) {
  if (max <= min) return 0.0;
  // Exact in doubles: a raw value far below the minimum must not wrap
  // round to the far edge of the pad.
  const double position = (double(raw) - double(min)) / (double(max) - double(min));
  return std::clamp(position, 0.0, 1.0);
}

// With two slots per report and three fingers, the first report announces 3 and leaves two
// pending, so nothing is returned; the next announces 0, adds the third and completes the frame.
// If all contacts have lifted, the frame returned is empty, which differs from nullopt.
std::optional<TouchFrame> apply_report(TouchpadProvider& parser, const TouchpadLayout& layout,
                                       DeviceReadState& state, ReportBytes report) {
  update_expected(parser, layout, state, report);
  gather_contacts(parser, layout, state, report);
  if (state.expected == 0 || state.pending.size() < state.expected) return std::nullopt;
  TouchFrame frame = frame_of(state.pending);
  state.pending.clear();
  // Stops a later report with a count of 0 from gathering into a frame already handed out.
  state.expected = 0;
  return frame;
}

std::vector<std::string> format_touch_contacts(const TouchFrame& frame) {
  std::vector<std::string> texts;
  for (const TouchContact& c : frame.contacts) {
    char text[96];
    std::snprintf(text, sizeof text, "#%u %.3f,%.3f", c.id, c.x, c.y);
    texts.push_back(text);
  }
  return texts;
}

std::string watch_line(const TouchFrame& frame) {
  if (frame.contacts.empty()) return "(lifted)";
  std::string line;
  for (const std::string& text : format_touch_contacts(frame)) {
    if (!line.empty()) line += "  ";
    line += text;
  }
  return line;
}

}  // namespace sorvani::touchpad
