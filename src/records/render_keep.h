#pragma once
// Which bounce files of a render stay on disk; every bounce is measured
// whatever the choice. The "keep" value of a render request.

#include <array>
#include <string_view>

#include "base/json/record.h"

namespace sorvani {

enum class BounceKeep { master, buses, all };

// A request body holding the value alone: "master", "buses" or "all"
// (exactly, case-sensitive), or {"<word>": null}.
json::ReadResult<BounceKeep> read_bounce_keep_body(std::string_view bytes);

}  // namespace sorvani

namespace sorvani::json {

template <>
struct Words<BounceKeep> {
  static constexpr std::array<std::string_view, 3> names = {"master", "buses", "all"};
};

}  // namespace sorvani::json
