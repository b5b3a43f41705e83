/*
 * Picks the touchpad provider when asked for one: the scripted provider if the environment names a
 * script that can be read, otherwise one that has no devices. Both come back behind the same
 * interface, so callers need not know which they hold.
 */
#include "integrations/touchpad/provider.h"

#include <cstdlib>

#include "base/log/log.h"
#include "integrations/touchpad/scripted_provider.h"

namespace sorvani::touchpad {
namespace {

// Linux hands out touchpads as evdev devices, whose events carry no HID
// report description: there is no precision touchpad to identify, so
// nothing is listed and the pad follows the pointer.
class NoTouchpad : public TouchpadProvider {
 public:
  std::optional<std::vector<DeviceHandle>> devices() override {
    // An empty list, not none, since none would mean that the list could not be had.
    return std::vector<DeviceHandle>{};
  }
  // With no identity given, identify_touchpad turns down any handle before it asks for parser
  // data.
  std::optional<RawDeviceInfo> device_info(DeviceHandle) override { return std::nullopt; }
  std::string device_path(DeviceHandle) override { return {}; }
  std::size_t parser_data_size(DeviceHandle) override { return 0; }
  std::optional<ParserData> parser_data(DeviceHandle) override { return std::nullopt; }
  std::optional<CapabilityCounts> capability_counts(const ParserData&) override {
    return std::nullopt;
  }
  std::optional<std::vector<ValueCapability>> value_capabilities(const ParserData&) override {
    return std::nullopt;
  }
  std::optional<std::vector<ButtonCapability>> button_capabilities(const ParserData&) override {
    return std::nullopt;
  }
  std::optional<std::uint32_t> usage_value(const ParserData&, ReportBytes, std::uint16_t,
                                           std::uint16_t, std::uint16_t) override {
    return std::nullopt;
  }
  std::optional<std::vector<std::uint16_t>> usages_on(const ParserData&, ReportBytes,
                                                      std::uint16_t, std::uint16_t) override {
    return std::nullopt;
  }
  Result<std::unique_ptr<TouchInput>> open_input() override {
    // TouchpadReader::subscribe does not get this far, because it fails earlier when no touchpad
    // is found.
    return fail("the touchpad reader did not start");
  }
};

}  // namespace

std::shared_ptr<TouchpadProvider> make_no_touchpad_provider() {
  return std::make_shared<NoTouchpad>();
}

std::shared_ptr<TouchpadProvider> make_touchpad_provider() {
  const char* script = std::getenv(kTouchpadScriptVariable);
  // An empty variable counts as unset.
  if (script == nullptr || script[0] == '\0') return make_no_touchpad_provider();
  Result<std::shared_ptr<TouchpadProvider>> scripted = read_touchpad_script(script);
  if (scripted) return std::move(scripted).value();
  // An unreadable script is logged and otherwise treated as no touchpad, so the caller sees no
  // error.
  log::get("touchpad")->warn("{}", scripted.error().one_line());
  return make_no_touchpad_provider();
}

}  // namespace sorvani::touchpad
