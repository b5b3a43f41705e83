#pragma once
// Which bounce files of a render stay on disk; every bounce is measured
// whatever the choice. The "keep" value of a render request, the render
// request itself, and the body that sets the session's reference master.

#include <array>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json/record.h"

namespace sorvani {

enum class BounceKeep { master, buses, all };

// A request body holding the value alone: "master", "buses" or "all"
// (exactly, case-sensitive), or {"<word>": null}.
json::ReadResult<BounceKeep> read_bounce_keep_body(std::string_view bytes);

// POST /api/app/render.
struct RenderRequest {
  BounceKeep keep = BounceKeep::master;
};

// POST /api/app/reference: a WAV file anywhere on the machine (blank
// clears the reference) and where it starts on the song's time line.
struct SetReference {
  std::string file;
  double offset_seconds = 0.0;
};

json::ReadResult<RenderRequest> read_render_request_body(std::string_view bytes);
json::ReadResult<SetReference> read_set_reference_body(std::string_view bytes);

}  // namespace sorvani

namespace sorvani::json {

template <>
struct Words<BounceKeep> {
  static constexpr std::array<std::string_view, 3> names = {"master", "buses", "all"};
};

template <>
struct Record<RenderRequest> {
  static constexpr std::string_view name = "RenderRequest";
  static constexpr auto fields = Fields{field("keep", &RenderRequest::keep, defaulted)};
};

template <>
struct Record<SetReference> {
  static constexpr std::string_view name = "SetReference";
  static constexpr auto fields = Fields{
      field("file", &SetReference::file, file_path),
      field("offset_seconds", &SetReference::offset_seconds, defaulted),
  };
};

}  // namespace sorvani::json
