/*
 * Plays a touchpad from JSON text: the text is read into a Script, and ScriptedProvider answers
 * the provider calls out of it. Parser data and report bytes are no real HID data but eight-byte
 * positions in the script's device and report lists, which parsed and reported turn back into
 * records. ScriptedInput hands out the reports by time, and the usage calls then look up the
 * contacts of the report they are given. The input borrows the provider's script, so the provider
 * must outlive the inputs it opened.
 */
#include "integrations/touchpad/scripted_provider.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/fs/fs.h"
#include "base/json/record.h"

namespace sorvani::touchpad {

// One value capability. A given usage_max makes it a range even when both ends are equal: usage 48
// with usage_max 48 is a range from 48 to 48, while usage 48 alone is a single usage.
struct ScriptValue {
  std::uint16_t page = 0;
  std::uint16_t usage = 0;
  std::optional<std::uint16_t> usage_max;
  std::uint16_t collection = 0;
  std::array<std::int32_t, 2> logical{};
  std::array<std::int32_t, 2> physical{};
  std::uint32_t units = 0;
  std::uint32_t exponent = 0;
};

struct ScriptButton {
  std::uint16_t page = 0;
  std::uint16_t usage = 0;
  std::optional<std::uint16_t> usage_max;
  std::uint16_t collection = 0;
};

// A device as the script lists it. The default page 0x0D and usage 0x05 are the HID digitizer page
// and its touch pad usage, so an entry with only a handle and a vendor is listed as a touchpad
// without capabilities.
struct ScriptDevice {
  DeviceHandle handle = 0;
  std::uint16_t vendor = 0;
  std::string path = "\\\\?\\HID#scripted";
  bool hid = true;
  std::uint16_t usage_page = 0x0D;
  std::uint16_t usage = 0x05;
  // Compared with fixed words by the provider's calls; a word that none of them knows makes no
  // call fail.
  std::string fails;
  std::vector<ScriptValue> values;
  std::vector<ScriptButton> buttons;
};

// One finger in one report, found by its collection number. An absent x, y or id makes that single
// reading fail and leaves the others readable.
struct ScriptContact {
  std::uint16_t collection = 0;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  std::optional<std::uint32_t> id;
  bool tip = true;
  bool confidence = true;
};

struct ScriptReport {
  std::uint64_t at_ms = 0;
  DeviceHandle device = 0;
  // Given to the caller as written and not compared with the contacts, so a script can announce 2
  // fingers and list one.
  std::optional<std::int32_t> count;
  std::vector<ScriptContact> contacts;
};

struct Script {
  std::vector<ScriptDevice> devices;
  std::string refuse_input;
  std::vector<ScriptReport> reports;
};

}  // namespace sorvani::touchpad

namespace sorvani::json {

// The fields marked defaulted may be left out of the script, and the struct's own initial value
// then stands. The same holds for the records below.
template <>
struct Record<touchpad::ScriptValue> {
  using T = touchpad::ScriptValue;
  static constexpr std::string_view name = "ScriptValue";
  static constexpr auto fields = Fields{
      field("page", &T::page),
      field("usage", &T::usage),
      field("usage_max", &T::usage_max, defaulted),
      field("collection", &T::collection),
      field("logical", &T::logical),
      field("physical", &T::physical, defaulted),
      field("units", &T::units, defaulted),
      field("exponent", &T::exponent, defaulted),
  };
};

template <>
struct Record<touchpad::ScriptButton> {
  using T = touchpad::ScriptButton;
  static constexpr std::string_view name = "ScriptButton";
  static constexpr auto fields = Fields{
      field("page", &T::page),
      field("usage", &T::usage),
      field("usage_max", &T::usage_max, defaulted),
      field("collection", &T::collection),
  };
};

template <>
struct Record<touchpad::ScriptDevice> {
  using T = touchpad::ScriptDevice;
  static constexpr std::string_view name = "ScriptDevice";
  static constexpr auto fields = Fields{
      field("handle", &T::handle),
      field("vendor", &T::vendor),
      field("path", &T::path, defaulted),
      field("hid", &T::hid, defaulted),
      field("usage_page", &T::usage_page, defaulted),
      field("usage", &T::usage, defaulted),
      field("fails", &T::fails, defaulted),
      field("values", &T::values, defaulted),
      field("buttons", &T::buttons, defaulted),
  };
};

template <>
struct Record<touchpad::ScriptContact> {
  using T = touchpad::ScriptContact;
  static constexpr std::string_view name = "ScriptContact";
  static constexpr auto fields = Fields{
      field("collection", &T::collection),
      field("x", &T::x, defaulted),
      field("y", &T::y, defaulted),
      field("id", &T::id, defaulted),
      field("tip", &T::tip, defaulted),
      field("confidence", &T::confidence, defaulted),
  };
};

template <>
struct Record<touchpad::ScriptReport> {
  using T = touchpad::ScriptReport;
  static constexpr std::string_view name = "ScriptReport";
  static constexpr auto fields = Fields{
      field("at_ms", &T::at_ms),
      field("device", &T::device),
      field("count", &T::count, defaulted),
      field("contacts", &T::contacts, defaulted),
  };
};

template <>
struct Record<touchpad::Script> {
  using T = touchpad::Script;
  static constexpr std::string_view name = "Script";
  // With all three optional, an empty object is a valid script: no devices, and an input that
  // waits out each deadline without a report.
  static constexpr auto fields = Fields{
      field("devices", &T::devices, defaulted),
      field("refuse_input", &T::refuse_input, defaulted),
      field("reports", &T::reports, defaulted),
  };
};

}  // namespace sorvani::json

namespace sorvani::touchpad {
namespace {

// The scripted parser data and report bytes carry the index of what they
// stand for, so the parser calls find it again.
std::vector<std::uint8_t> index_bytes(std::uint64_t index) {
  // The bytes are in the machine's own order, which is enough because index_of reads them back in
  // the same process.
  std::vector<std::uint8_t> bytes(8);
  std::memcpy(bytes.data(), &index, sizeof index);
  return bytes;
}

std::optional<std::uint64_t> index_of(std::span<const std::uint8_t> bytes) {
  // The size test has to come before the copy, which would otherwise read past the end of a
  // shorter span.
  if (bytes.size() != 8) return std::nullopt;
  std::uint64_t index = 0;
  std::memcpy(&index, bytes.data(), sizeof index);
  return index;
}

// Walks the script's reports in list order. The position moves on only when a report is handed
// out, so one that is not yet due stays first in line for the next call.
class ScriptedInput : public TouchInput {
 public:
  explicit ScriptedInput(const Script& script)
      : script_(script), opened_(std::chrono::steady_clock::now()) {}

  // Waits for the next report, but no longer than the deadline. With a report at 200 ms, a call
  // whose deadline is 100 ms after opening sleeps until then and returns none; a following call
  // with a deadline of 1100 ms sleeps until 200 ms and returns it.
  std::optional<RawInput> next(std::chrono::steady_clock::time_point until) override {
    if (next_ < script_.reports.size()) {
      const ScriptReport& report = script_.reports[next_];
      const auto due = opened_ + std::chrono::milliseconds(report.at_ms);
      if (due <= until) {
        // Returns at once for a moment already past, so overdue reports come out back to back. An
        // entry with an earlier time than the one before it waits behind that one.
        std::this_thread::sleep_until(due);
        RawInput input{report.device, {index_bytes(next_)}};
        ++next_;
        return input;
      }
    }
    // Sleeping out the rest of the wait also after the last report keeps a caller that loops on
    // this from spinning.
    std::this_thread::sleep_until(until);
    return std::nullopt;
  }

 private:
  // Borrowed from the provider that opened this input.
  const Script& script_;
  std::chrono::steady_clock::time_point opened_;
  std::size_t next_ = 0;
};

// Answers each provider call from the script. Calls that take a handle search the device list;
// calls that take parser data or report bytes decode a position from them.
class ScriptedProvider : public TouchpadProvider {
 public:
  explicit ScriptedProvider(Script script) : script_(std::move(script)) {}

  std::optional<std::vector<DeviceHandle>> devices() override {
    std::vector<DeviceHandle> handles;
    for (const ScriptDevice& d : script_.devices) handles.push_back(d.handle);
    return handles;
  }

  std::optional<RawDeviceInfo> device_info(DeviceHandle handle) override {
    const ScriptDevice* d = device(handle);
    if (!d || d->fails == "info") return std::nullopt;
    return RawDeviceInfo{d->hid ? kRawTypeHid : 0u, d->vendor, d->usage_page, d->usage};
  }

  std::string device_path(DeviceHandle handle) override {
    const ScriptDevice* d = device(handle);
    return d ? d->path : std::string();
  }

  // The word "no parser data" gives size 0 here, while "parser data" leaves the size at 8 and
  // fails the later parser_data call, so a script can play the two failures apart. The 8 matches
  // what index_bytes makes.
  std::size_t parser_data_size(DeviceHandle handle) override {
    const ScriptDevice* d = device(handle);
    return !d || d->fails == "no parser data" ? 0 : 8;
  }

  std::optional<ParserData> parser_data(DeviceHandle handle) override {
    for (std::size_t i = 0; i < script_.devices.size(); ++i) {
      if (script_.devices[i].handle != handle) continue;
      if (script_.devices[i].fails == "parser data") return std::nullopt;
      // The position in the list is encoded, not the handle, since parsed uses it as an index.
      return index_bytes(i);
    }
    return std::nullopt;
  }

  std::optional<CapabilityCounts> capability_counts(const ParserData& parser) override {
    const ScriptDevice* d = parsed(parser);
    if (!d || d->fails == "caps") return std::nullopt;
    return CapabilityCounts{d->values.size(), d->buttons.size()};
  }

  std::optional<std::vector<ValueCapability>> value_capabilities(
      const ParserData& parser) override {
    const ScriptDevice* d = parsed(parser);
    if (!d || d->fails == "values") return std::nullopt;
    std::vector<ValueCapability> caps;
    for (const ScriptValue& v : d->values) {
      // Without a usage_max both ends of the range repeat the single usage, and the flag tells the
      // two cases apart.
      caps.push_back(ValueCapability{v.page, v.collection, v.usage_max.has_value(), v.usage,
                                     v.usage_max.value_or(v.usage), v.logical[0], v.logical[1],
                                     v.physical[0], v.physical[1], v.units, v.exponent});
    }
    return caps;
  }

  std::optional<std::vector<ButtonCapability>> button_capabilities(
      const ParserData& parser) override {
    const ScriptDevice* d = parsed(parser);
    if (!d || d->fails == "buttons") return std::nullopt;
    std::vector<ButtonCapability> caps;
    for (const ScriptButton& b : d->buttons) {
      caps.push_back(ButtonCapability{b.page, b.collection, b.usage_max.has_value(), b.usage,
                                      b.usage_max.value_or(b.usage)});
    }
    return caps;
  }

  // Reads one number from a report. The parser data is not needed, because the bytes alone name
  // the report; none stands for a value the parser refuses.
  std::optional<std::uint32_t> usage_value(const ParserData&, ReportBytes bytes,
                                           std::uint16_t page, std::uint16_t collection,
                                           std::uint16_t usage) override {
    const ScriptReport* report = reported(bytes);
    if (!report) return std::nullopt;
    // The HID contact count belongs to the report as a whole, so it is answered before the
    // collection is looked at.
    if (page == 0x0D && usage == 0x54) {
      if (!report->count) return std::nullopt;
      return static_cast<std::uint32_t>(*report->count);
    }
    const ScriptContact* contact = contact_in(*report, collection);
    if (!contact) return std::nullopt;
    // Stays empty both for a usage the script does not model and for a coordinate the contact
    // leaves out, so both end as a refusal below.
    std::optional<std::int32_t> value;
    if (page == 0x01 && usage == 0x30) value = contact->x;
    if (page == 0x01 && usage == 0x31) value = contact->y;
    if (page == 0x0D && usage == 0x51) {
      if (!contact->id) return std::nullopt;
      return *contact->id;
    }
    if (!value) return std::nullopt;
    // The cast keeps the bits of a negative coordinate: -1 becomes 0xFFFFFFFF, and a caller gets
    // -1 back by reading it as signed.
    return static_cast<std::uint32_t>(*value);
  }

  std::optional<std::vector<std::uint16_t>> usages_on(const ParserData&, ReportBytes bytes,
                                                      std::uint16_t page,
                                                      std::uint16_t collection) override {
    const ScriptReport* report = reported(bytes);
    if (!report || page != 0x0D) return std::nullopt;
    const ScriptContact* contact = contact_in(*report, collection);
    if (!contact) return std::nullopt;
    // A contact with tip and confidence both false gives an empty list, which is a different
    // answer from the none returned when the contact is absent.
    std::vector<std::uint16_t> on;
    if (contact->tip) on.push_back(0x42);
    if (contact->confidence) on.push_back(0x47);
    return on;
  }

  Result<std::unique_ptr<TouchInput>> open_input() override {
    // A text in refuse_input becomes the error itself, so a script chooses the wording a caller
    // sees.
    if (!script_.refuse_input.empty()) return fail(script_.refuse_input);
    return std::unique_ptr<TouchInput>(std::make_unique<ScriptedInput>(script_));
  }

 private:
  // The first device with the handle wins; a later one with the same handle is listed but not
  // found here.
  const ScriptDevice* device(DeviceHandle handle) const {
    for (const ScriptDevice& d : script_.devices) {
      if (d.handle == handle) return &d;
    }
    return nullptr;
  }

  const ScriptDevice* parsed(const ParserData& parser) const {
    const std::optional<std::uint64_t> index = index_of(parser);
    if (!index || *index >= script_.devices.size()) return nullptr;
    return &script_.devices[*index];
  }

  // Report bytes and parser data have the same shape, so bytes of the wrong kind would not be
  // noticed: they would pick the record at that position. A wrong size or a position past the end
  // gives null.
  const ScriptReport* reported(ReportBytes bytes) const {
    const std::optional<std::uint64_t> index = index_of(bytes);
    if (!index || *index >= script_.reports.size()) return nullptr;
    return &script_.reports[*index];
  }

  static const ScriptContact* contact_in(const ScriptReport& report, std::uint16_t collection) {
    for (const ScriptContact& c : report.contacts) {
      if (c.collection == collection) return &c;
    }
    return nullptr;
  }

  // Never changed once read: readers and requests query it side by side.
  const Script script_;
};

}  // namespace

// Checks that the text reads as a script, not that its parts agree: a report may name a device
// that is not listed.
Result<std::shared_ptr<TouchpadProvider>> parse_touchpad_script(std::string_view text) {
  json::ReadResult<Script> script = json::read_json_text<Script>(text);
  if (!script) return fail("the touchpad script does not read: " + script.error().text());
  return std::shared_ptr<TouchpadProvider>(
      std::make_shared<ScriptedProvider>(std::move(script).value()));
}

Result<std::shared_ptr<TouchpadProvider>> read_touchpad_script(const std::filesystem::path& file) {
  Result<std::string> text = fs::read_text_file(file);
  // Only a failed read gets the file's name added; a text that does not parse keeps the message
  // made above.
  if (!text) return std::move(text).error().context("the touchpad script " + file.string());
  return parse_touchpad_script(*text);
}

}  // namespace sorvani::touchpad
