#pragma once
// Finding the precision touchpads and working out, from each one's HID
// capabilities, where its contacts lie in an input report; the device
// report (TouchpadInfo) and the listing the `touchpad` subcommand prints.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "integrations/touchpad/provider.h"
#include "records/touchpad.h"

namespace sorvani::touchpad {

// HID usages the touchpad reads.
inline constexpr std::uint16_t kDigitizerPage = 0x0D;
inline constexpr std::uint16_t kTouchPadUsage = 0x05;
inline constexpr std::uint16_t kTipSwitch = 0x42;
inline constexpr std::uint16_t kConfidence = 0x47;
inline constexpr std::uint16_t kContactIdentifier = 0x51;
inline constexpr std::uint16_t kContactCount = 0x54;
inline constexpr std::uint16_t kDesktopPage = 0x01;
inline constexpr std::uint16_t kUsageX = 0x30;
inline constexpr std::uint16_t kUsageY = 0x31;

inline constexpr const char* kNoTouchpad =
    "no precision touchpad: the pad follows the pointer instead";

// One input value usage, expanded from a value capability.
struct ValueField {
  std::int32_t logical_min = 0;
  std::int32_t logical_max = 0;
  std::int32_t physical_min = 0;
  std::int32_t physical_max = 0;
  std::uint32_t units = 0;
  std::uint32_t unit_exponent = 0;
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;
  std::uint16_t link_collection = 0;
};

struct ButtonRange {
  std::uint16_t lowest = 0;
  std::uint16_t highest = 0;
  std::uint16_t usage_page = 0;
  std::uint16_t link_collection = 0;
};

// Where one contact lies in a report: its link collection and the logical
// limits of its X and Y.
struct ContactSlot {
  std::int32_t x_min = 0;
  std::int32_t x_max = 0;
  std::int32_t y_min = 0;
  std::int32_t y_max = 0;
  std::uint16_t link_collection = 0;
  bool has_confidence = false;
};

struct TouchpadLayout {
  std::optional<std::array<double, 2>> size_mm;  // width, height
  std::vector<ContactSlot> slots;  // ascending link collection, never empty
  double aspect = 1.0;             // width / height
  std::optional<std::uint16_t> contact_count;  // the collection holding Contact Count
  ParserData parser;
  std::string name;
};

// A layout, or the text saying why the device cannot be read.
using Identification = std::variant<TouchpadLayout, std::string>;

struct TouchpadEntry {
  DeviceHandle handle = 0;
  Identification result;
};

// The capability records of one device, as identification reads them.
struct DeviceCapabilities {
  std::uint16_t vendor_id = 0;
  std::string path;  // prefix of the error texts
  ParserData parser;
  std::vector<ValueCapability> values;
  std::vector<ButtonCapability> buttons;
};

// One ValueField per usage of each capability, in order.
std::vector<ValueField> expand_value_capabilities(const std::vector<ValueCapability>& caps);

// The layout from a device's capability records (steps after the platform
// calls): slots, contact count, physical size, aspect and name.
Identification layout_from_capabilities(const DeviceCapabilities& device);

// "Synaptics touchpad", or "touchpad 00AB" for a vendor not in the table.
std::string touchpad_name(std::uint16_t vendor_id);

Identification identify_touchpad(TouchpadProvider& provider, DeviceHandle device);
std::vector<TouchpadEntry> enumerate_touchpads(TouchpadProvider& provider);
// The report of the first readable touchpad, or why there is none.
TouchpadInfo touchpad_report(const std::vector<TouchpadEntry>& entries);
TouchpadInfo find_touchpad(TouchpadProvider& provider);
// One line per entry, or "no precision touchpad attached".
std::string listing_text(const std::vector<TouchpadEntry>& entries);
std::string list_touchpads_text(TouchpadProvider& provider);

}  // namespace sorvani::touchpad
