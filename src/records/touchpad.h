#pragma once
// The precision touchpad's description and the fingers on it, as the
// touchpad route, its event stream and the command line send them. Only
// written; an absent text or size is left out with its key.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json/record.h"

namespace sorvani {

struct TouchpadInfo {
  bool available = false;
  std::string device;  // left out when empty (no touchpad)
  std::uint64_t contacts = 0;
  double aspect = 0.0;  // width / height
  std::optional<std::array<double, 2>> size_mm;  // width, height; left out when unknown
  std::string reason;  // why there is none; left out when empty
};

struct TouchContact {
  std::uint32_t id = 0;
  double x = 0.0;  // 0..1 over the logical range
  double y = 0.0;
};

struct TouchFrame {
  std::vector<TouchContact> contacts;
};

std::string write_json_reply(const TouchpadInfo& info);
std::string write_json_compact(const TouchpadInfo& info);
std::string write_json_compact(const TouchFrame& frame);

}  // namespace sorvani

namespace sorvani::json {

template <>
struct Record<TouchpadInfo> {
  static constexpr std::string_view name = "TouchpadInfo";
  static constexpr auto fields = Fields{
      field("available", &TouchpadInfo::available),
      field("device", &TouchpadInfo::device, skip_empty),
      field("contacts", &TouchpadInfo::contacts),
      field("aspect", &TouchpadInfo::aspect),
      field("size_mm", &TouchpadInfo::size_mm, skip_empty),
      field("reason", &TouchpadInfo::reason, skip_empty),
  };
};

template <>
struct Record<TouchContact> {
  static constexpr std::string_view name = "TouchContact";
  static constexpr auto fields = Fields{
      field("id", &TouchContact::id),
      field("x", &TouchContact::x),
      field("y", &TouchContact::y),
  };
};

template <>
struct Record<TouchFrame> {
  static constexpr std::string_view name = "TouchFrame";
  static constexpr auto fields = Fields{field("contacts", &TouchFrame::contacts)};
};

}  // namespace sorvani::json
