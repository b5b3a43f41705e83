/*
 * Works out from a raw-input device's HID capability records where its contacts lie in a report,
 * or gives a text saying why it cannot. Identification queries the provider step by step and stops
 * at the first refusal; the gathered records then go to layout_from_capabilities, which needs no
 * provider. There value ranges are flattened into single usages, grouped by link collection into
 * contact slots, and measured for size and aspect. The report and the listing are both built from
 * the entries that enumeration returns in device order.
 */
#include "integrations/touchpad/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sorvani::touchpad {
namespace {

struct Vendor {
  std::uint16_t id;
  const char* name;
};

constexpr Vendor kVendors[] = {
    {0x044E, "Alps"},    {0x045E, "Microsoft"}, {0x04CA, "Lite-On"},   {0x04F3, "Elan"},
    {0x05AC, "Apple"},   {0x06CB, "Synaptics"}, {0x093A, "PixArt"},    {0x17EF, "Lenovo"},
    {0x1FD2, "Melfas"},  {0x2808, "FocalTech"},
};

// The first match wins when a usage is declared twice in a collection. The pointer refers into
// `fields`, so it holds only while that vector lives unchanged; null means no match.
const ValueField* first_value(const std::vector<ValueField>& fields, std::uint16_t page,
                              std::uint16_t usage, std::uint16_t collection) {
  for (const ValueField& f : fields) {
    if (f.usage_page == page && f.usage == usage && f.link_collection == collection) return &f;
  }
  return nullptr;
}

bool covers(const std::vector<ButtonRange>& buttons, std::uint16_t collection,
            std::uint16_t usage) {
  return std::any_of(buttons.begin(), buttons.end(), [&](const ButtonRange& b) {
    return b.usage_page == kDigitizerPage && b.link_collection == collection &&
           b.lowest <= usage && b.highest >= usage;
  });
}

std::vector<ContactSlot> contact_slots(const std::vector<ValueField>& fields,
                                       const std::vector<ButtonRange>& buttons) {
  std::vector<std::uint16_t> collections;
  for (const ValueField& f : fields) collections.push_back(f.link_collection);
  // Sorting has to come first because std::unique drops only neighbouring duplicates: 2, 1, 2, 1
  // becomes 1, 2. It also gives the slots their ascending order.
  std::sort(collections.begin(), collections.end());
  collections.erase(std::unique(collections.begin(), collections.end()), collections.end());

  std::vector<ContactSlot> slots;
  for (const std::uint16_t collection : collections) {
    const ValueField* x = first_value(fields, kDesktopPage, kUsageX, collection);
    const ValueField* y = first_value(fields, kDesktopPage, kUsageY, collection);
    // A collection without X, Y and a tip switch is no contact, such as one that holds only the
    // contact count. Confidence is optional and merely recorded.
    if (!x || !y || !covers(buttons, collection, kTipSwitch)) continue;
    slots.push_back(ContactSlot{x->logical_min, x->logical_max, y->logical_min, y->logical_max,
                                collection, covers(buttons, collection, kConfidence)});
  }
  return slots;
}

// The axis's extent in millimetres when its units are a length in
// centimetres or inches; none otherwise.
std::optional<double> extent_mm(const ValueField& axis) {
  // The lowest nibble of a HID unit code names the system and the next one the power of length:
  // 0x11 is centimetres, 0x13 inches, while 0x21 is an area and is turned down.
  const std::uint32_t system = axis.units & 0xF;
  const std::uint32_t length = (axis.units >> 4) & 0xF;
  if (length != 1) return std::nullopt;
  double factor = 0.0;
  if (system == 1) {
    factor = 10.0;  // SI linear: centimetres
  } else if (system == 3) {
    factor = 25.4;  // English linear: inches
  } else {
    return std::nullopt;
  }
  const int nibble = static_cast<int>(axis.unit_exponent & 0xF);
  // The exponent is a four-bit two's complement number: 0xE is 14, so 14 - 16 = -2, and 0x2 stays
  // 2.
  const int exponent = nibble >= 8 ? nibble - 16 : nibble;
  // Subtracting as doubles keeps extreme 32-bit limits from overflowing. A physical range 0..400
  // in inches with exponent -2 gives 400 * 0.01 * 25.4 = 101.6 mm.
  const double extent = (double(axis.physical_max) - double(axis.physical_min)) *
                        std::pow(10.0, exponent) * factor;
  // Written as a negation so that a NaN is refused along with empty and reversed ranges; the
  // caller can then divide by the height.
  if (!(extent > 0.0)) return std::nullopt;
  return extent;
}

// The floor of 1 keeps an empty or reversed logical range from making the aspect's divisor zero or
// negative.
double span_of(std::int32_t min, std::int32_t max) {
  return std::max(double(max) - double(min), 1.0);
}

std::string hex_handle(DeviceHandle handle) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(handle));
  return text;
}

// Needs a layout with at least one slot. The X and Y limits shown are those of the first slot
// only, and the name is joined outside the fixed buffer, so its length does not matter.
std::string identified_line(DeviceHandle handle, const TouchpadLayout& layout) {
  const ContactSlot& first = layout.slots.front();
  char head[512];
  std::snprintf(head, sizeof head, ": %zu contacts, X %d..%d, Y %d..%d, contact count %s, aspect %.3f",
                layout.slots.size(), first.x_min, first.x_max, first.y_min, first.y_max,
                layout.contact_count ? "reported" : "absent", layout.aspect);
  std::string line = layout.name + " (handle " + hex_handle(handle) + ")" + head;
  if (layout.size_mm) {
    char size[128];
    std::snprintf(size, sizeof size, ", %.1f x %.1f mm", (*layout.size_mm)[0],
                  (*layout.size_mm)[1]);
    line += size;
  }
  return line + "\n";
}

}  // namespace

std::vector<ValueField> expand_value_capabilities(const std::vector<ValueCapability>& caps) {
  std::vector<ValueField> fields;
  for (const ValueCapability& cap : caps) {
    // The counter is wider than a usage: a 16-bit one would wrap from 0xFFFF to 0 and never pass a
    // highest of 0xFFFF. A range 0x30..0x31 yields an X and a Y field with the same limits; a
    // reversed range yields nothing.
    const std::uint32_t lowest = cap.usage_min;
    const std::uint32_t highest = cap.is_range ? cap.usage_max : cap.usage_min;
    for (std::uint32_t usage = lowest; usage <= highest && usage <= 0xFFFF; ++usage) {
      fields.push_back(ValueField{cap.logical_min, cap.logical_max, cap.physical_min,
                                  cap.physical_max, cap.units, cap.unit_exponent,
                                  cap.usage_page, static_cast<std::uint16_t>(usage),
                                  cap.link_collection});
    }
  }
  return fields;
}

std::string touchpad_name(std::uint16_t vendor_id) {
  for (const Vendor& v : kVendors) {
    if (v.id == vendor_id) return std::string(v.name) + " touchpad";
  }
  char text[32];
  std::snprintf(text, sizeof text, "touchpad %04X", unsigned(vendor_id));
  return text;
}

Identification layout_from_capabilities(const DeviceCapabilities& device) {
  const std::vector<ValueField> fields = expand_value_capabilities(device.values);
  std::vector<ButtonRange> buttons;
  for (const ButtonCapability& cap : device.buttons) {
    buttons.push_back(ButtonRange{cap.usage_min, cap.is_range ? cap.usage_max : cap.usage_min,
                                  cap.usage_page, cap.link_collection});
  }
  TouchpadLayout layout;
  layout.slots = contact_slots(fields, buttons);
  // Everything below relies on this return: it makes slots.front() valid.
  if (layout.slots.empty()) {
    return device.path + ": no contact in the report: not a precision touchpad";
  }
  for (const ValueField& f : fields) {
    if (f.usage_page == kDigitizerPage && f.usage == kContactCount) {
      // The collection is kept because the provider's usage_value looks a value up by collection
      // as well as usage.
      layout.contact_count = f.link_collection;
      break;
    }
  }
  const ContactSlot& first = layout.slots.front();
  // Neither pointer can be null: contact_slots admitted this collection only after the same
  // lookups succeeded.
  const ValueField* x = first_value(fields, kDesktopPage, kUsageX, first.link_collection);
  const ValueField* y = first_value(fields, kDesktopPage, kUsageY, first.link_collection);
  const std::optional<double> width = extent_mm(*x);
  const std::optional<double> height = extent_mm(*y);
  // The physical size counts only when both axes have one. Otherwise the logical spans decide:
  // 0..1200 by 0..800 gives 1.5.
  if (width && height) {
    layout.size_mm = std::array<double, 2>{*width, *height};
    layout.aspect = *width / *height;
  } else {
    layout.aspect = span_of(first.x_min, first.x_max) / span_of(first.y_min, first.y_max);
  }
  layout.parser = device.parser;
  layout.name = touchpad_name(device.vendor_id);
  return layout;
}

Identification identify_touchpad(TouchpadProvider& provider, DeviceHandle device) {
  const std::optional<RawDeviceInfo> info = provider.device_info(device);
  if (!info || info->type != kRawTypeHid || info->usage_page != kDigitizerPage ||
      info->usage != kTouchPadUsage) {
    return std::string("not a precision touchpad");
  }
  DeviceCapabilities caps;
  caps.vendor_id = info->vendor_id;
  // Trailing NULs are stripped next, since the path begins the error texts and would carry them
  // into the middle of a line.
  caps.path = provider.device_path(device);
  while (!caps.path.empty() && caps.path.back() == '\0') caps.path.pop_back();

  if (provider.parser_data_size(device) == 0) return caps.path + ": no parser data";
  std::optional<ParserData> parser = provider.parser_data(device);
  if (!parser) return caps.path + ": could not read its parser data";
  caps.parser = std::move(*parser);

  const std::optional<CapabilityCounts> counts = provider.capability_counts(caps.parser);
  if (!counts) return caps.path + ": the HID parser refused it";
  // A count of zero skips the query, so such a device ends with the "no contact" text rather than
  // as a failed read.
  if (counts->input_values > 0) {
    auto values = provider.value_capabilities(caps.parser);
    if (!values) return caps.path + ": no value fields";
    caps.values = std::move(*values);
  }
  if (counts->input_buttons > 0) {
    auto buttons = provider.button_capabilities(caps.parser);
    if (!buttons) return caps.path + ": no button fields";
    caps.buttons = std::move(*buttons);
  }
  return layout_from_capabilities(caps);
}

std::vector<TouchpadEntry> enumerate_touchpads(TouchpadProvider& provider) {
  std::vector<TouchpadEntry> entries;
  const std::optional<std::vector<DeviceHandle>> devices = provider.devices();
  if (!devices) return entries;
  for (const DeviceHandle device : *devices) {
    const std::optional<RawDeviceInfo> info = provider.device_info(device);
    // Other devices are dropped here, whereas a touchpad that fails identification stays in the
    // list with its reason.
    if (!info || info->type != kRawTypeHid || info->usage_page != kDigitizerPage ||
        info->usage != kTouchPadUsage) {
      continue;
    }
    entries.push_back(TouchpadEntry{device, identify_touchpad(provider, device)});
  }
  return entries;
}

TouchpadInfo touchpad_report(const std::vector<TouchpadEntry>& entries) {
  TouchpadInfo info;
  for (const TouchpadEntry& entry : entries) {
    const auto* layout = std::get_if<TouchpadLayout>(&entry.result);
    if (!layout) continue;
    info.available = true;
    info.device = layout->name;
    info.contacts = layout->slots.size();
    info.aspect = layout->aspect;
    info.size_mm = layout->size_mm;
    return info;
  }
  if (entries.empty()) {
    info.reason = kNoTouchpad;
  } else {
    // No entry holds a layout at this point, so std::get finds the text. Only the first device's
    // reason is reported.
    info.reason = "a touchpad is attached but could not be read: " +
                  std::get<std::string>(entries.front().result);
  }
  return info;
}

// Enumerates afresh on each call; nothing is cached.
TouchpadInfo find_touchpad(TouchpadProvider& provider) {
  return touchpad_report(enumerate_touchpads(provider));
}

std::string listing_text(const std::vector<TouchpadEntry>& entries) {
  if (entries.empty()) return "no precision touchpad attached\n";
  std::string text;
  for (const TouchpadEntry& entry : entries) {
    if (const auto* layout = std::get_if<TouchpadLayout>(&entry.result)) {
      text += identified_line(entry.handle, *layout);
    } else {
      text += "handle " + hex_handle(entry.handle) + ": " +
              std::get<std::string>(entry.result) + "\n";
    }
  }
  return text;
}

std::string list_touchpads_text(TouchpadProvider& provider) {
  return listing_text(enumerate_touchpads(provider));
}

}  // namespace sorvani::touchpad
