#pragma once
// What the touchpad code needs of the platform: the raw-input device list,
// each device's identity and HID parser data, the capability records the
// parser gives for it, the usages and values of one input report, and the
// queue of raw input that a reader drains. The identification, the report,
// the listing and the reader are written once over this interface; a
// platform supplies it (none here reads precision touchpads: see
// make_touchpad_provider) and tests script it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error/error.h"

namespace sorvani::touchpad {

// A raw-input device handle as the system gives it.
using DeviceHandle = std::uint64_t;

// The HID device type of a raw-input device.
inline constexpr std::uint32_t kRawTypeHid = 2;

// The identity a raw-input device reports about itself.
struct RawDeviceInfo {
  std::uint32_t type = 0;  // kRawTypeHid for a HID device
  std::uint16_t vendor_id = 0;
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;
};

// One input value capability of a device's HID description.
struct ValueCapability {
  std::uint16_t usage_page = 0;
  std::uint16_t link_collection = 0;
  bool is_range = false;
  std::uint16_t usage_min = 0;  // the usage itself when not a range
  std::uint16_t usage_max = 0;
  std::int32_t logical_min = 0;
  std::int32_t logical_max = 0;
  std::int32_t physical_min = 0;
  std::int32_t physical_max = 0;
  std::uint32_t units = 0;          // the HID unit code
  std::uint32_t unit_exponent = 0;  // raw: the low nibble is a signed exponent
};

// One input button capability.
struct ButtonCapability {
  std::uint16_t usage_page = 0;
  std::uint16_t link_collection = 0;
  bool is_range = false;
  std::uint16_t usage_min = 0;  // the usage itself when not a range
  std::uint16_t usage_max = 0;
};

struct CapabilityCounts {
  std::size_t input_values = 0;
  std::size_t input_buttons = 0;
};

// One raw-input event of a HID device: its reports, back to back in the
// order the device sent them.
struct RawInput {
  DeviceHandle device = 0;
  std::vector<std::vector<std::uint8_t>> reports;
};

using ParserData = std::vector<std::uint8_t>;
using ReportBytes = std::span<const std::uint8_t>;

// The input a running reader receives, registered for precision touchpads
// while it is open.
class TouchInput {
 public:
  virtual ~TouchInput() = default;
  // The next input, waiting for it until `until` at the latest; none when
  // nothing came by then.
  virtual std::optional<RawInput> next(std::chrono::steady_clock::time_point until) = 0;
};

class TouchpadProvider {
 public:
  virtual ~TouchpadProvider() = default;

  // Every raw-input device in the system's order; none when the list
  // cannot be had.
  virtual std::optional<std::vector<DeviceHandle>> devices() = 0;
  virtual std::optional<RawDeviceInfo> device_info(DeviceHandle device) = 0;
  // The device's path, for messages only.
  virtual std::string device_path(DeviceHandle device) = 0;
  // The size of its parser data in bytes; 0 when it has none.
  virtual std::size_t parser_data_size(DeviceHandle device) = 0;
  virtual std::optional<ParserData> parser_data(DeviceHandle device) = 0;

  // The HID parser over a device's parser data; none where it refuses.
  virtual std::optional<CapabilityCounts> capability_counts(const ParserData& parser) = 0;
  virtual std::optional<std::vector<ValueCapability>> value_capabilities(
      const ParserData& parser) = 0;
  virtual std::optional<std::vector<ButtonCapability>> button_capabilities(
      const ParserData& parser) = 0;
  // One value usage of one link collection in an input report.
  virtual std::optional<std::uint32_t> usage_value(const ParserData& parser, ReportBytes report,
                                                   std::uint16_t usage_page,
                                                   std::uint16_t link_collection,
                                                   std::uint16_t usage) = 0;
  // The button usages that are on in one link collection of a report.
  virtual std::optional<std::vector<std::uint16_t>> usages_on(const ParserData& parser,
                                                              ReportBytes report,
                                                              std::uint16_t usage_page,
                                                              std::uint16_t link_collection) = 0;

  // Registers for precision-touchpad input for as long as the returned
  // queue lives; the error text when the platform refuses.
  virtual Result<std::unique_ptr<TouchInput>> open_input() = 0;
};

// The environment variable that names a touchpad script (see
// scripted_provider.h); tests set it to drive the studio's touchpad.
inline constexpr const char* kTouchpadScriptVariable = "SORVANI_TOUCHPAD_SCRIPT";

// The scripted provider when SORVANI_TOUCHPAD_SCRIPT names a file, else
// this platform's own: on Linux there is no precision-touchpad input to
// read (evdev devices carry no HID report description), so it lists no
// device.
std::shared_ptr<TouchpadProvider> make_touchpad_provider();

// A provider that lists no device and opens no input.
std::shared_ptr<TouchpadProvider> make_no_touchpad_provider();

}  // namespace sorvani::touchpad
