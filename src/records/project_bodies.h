#pragma once
// The bodies of the project and session routes: which project to open, a
// whole session to store, and a list of patch operations on the open
// session. A patch operation keeps its "value" and "effect" as the JSON that
// was sent; the patch application interprets them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "base/json/record.h"
#include "base/json/value.h"
#include "records/operations.h"
#include "records/session_fwd.h"

namespace sorvani {

struct OpenRequest {
  std::string name;  // a project folder name as the studio lists it
};

// Sets one mix value ("gain_db", "pan", "mute", "solo") of a strip.
struct PatchSet {
  std::string target;  // "master", "track:<id>" or "bus:<id>"
  std::string field;
  json::Value value;
};

// Puts a new insert into a strip's chain; no index: at the end.
struct PatchInsert {
  std::string target;
  json::Value effect;
  std::optional<std::uint64_t> index;
};

// Replaces the insert at `index` whole.
struct PatchUpdateInsert {
  std::string target;
  std::uint64_t index = 0;
  json::Value effect;
};

struct PatchRemoveInsert {
  std::string target;
  std::uint64_t index = 0;
};

// Tag "op": "set", "insert", "update_insert", "remove_insert".
struct PatchOp : std::variant<PatchSet, PatchInsert, PatchUpdateInsert, PatchRemoveInsert> {
  using variant::variant;
};

struct PatchRequest {
  std::vector<PatchOp> ops;  // applied in order, all or nothing
};

// Request bodies: errors below the top level name the failing value's path.
json::ReadResult<OpenRequest> read_open_request_body(std::string_view bytes);
json::ReadResult<PatchRequest> read_patch_request_body(std::string_view bytes);
json::ReadResult<Session> read_session_body(std::string_view bytes);

// One operation from an in-memory value (messages carry no position).
template <>
json::ReadResult<PatchOp> read_json_value(const json::Value& value);

}  // namespace sorvani

namespace sorvani::json {

template <>
struct Record<OpenRequest> {
  static constexpr std::string_view name = "OpenRequest";
  static constexpr auto fields = Fields{field("name", &OpenRequest::name)};
};

template <>
struct Record<PatchSet> {
  static constexpr std::string_view name = "PatchOp::Set";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = Fields{
      field("target", &PatchSet::target),
      field("field", &PatchSet::field),
      field("value", &PatchSet::value),
  };
};

template <>
struct Record<PatchInsert> {
  static constexpr std::string_view name = "PatchOp::Insert";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = Fields{
      field("target", &PatchInsert::target),
      field("effect", &PatchInsert::effect),
      field("index", &PatchInsert::index, usize | skip_empty),
  };
};

template <>
struct Record<PatchUpdateInsert> {
  static constexpr std::string_view name = "PatchOp::UpdateInsert";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = Fields{
      field("target", &PatchUpdateInsert::target),
      field("index", &PatchUpdateInsert::index, usize),
      field("effect", &PatchUpdateInsert::effect),
  };
};

template <>
struct Record<PatchRemoveInsert> {
  static constexpr std::string_view name = "PatchOp::RemoveInsert";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = Fields{
      field("target", &PatchRemoveInsert::target),
      field("index", &PatchRemoveInsert::index, usize),
  };
};

template <>
struct Tagged<PatchOp> {
  static constexpr std::string_view name = "PatchOp", tag = "op";
  static constexpr std::array<std::string_view, 4> variants = {"set", "insert", "update_insert",
                                                               "remove_insert"};
};

template <>
struct Record<PatchRequest> {
  static constexpr std::string_view name = "PatchRequest";
  static constexpr auto fields = Fields{field("ops", &PatchRequest::ops)};
};

}  // namespace sorvani::json
