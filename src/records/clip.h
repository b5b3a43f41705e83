#pragma once
// The smaller records a session holds besides its tracks, buses and
// inserts: where pieces of a track sound (Clip), one automation lane of a
// strip (Automation), the reference master (Reference) and the named bar
// ranges of the song (Section). Their JSON forms are written and read only
// inside their owners (session, arrangement, pad history); the owners'
// operations cover them.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "base/json/record.h"
#include "records/operations.h"
#include "records/stored_floats.h"

namespace sorvani {

// Plays the file's frames source .. source+length-1 at the timeline's frames
// start .. start+length-1, at the session's sample rate.
struct Clip {
  std::uint64_t start = 0;
  std::uint64_t source = 0;
  std::uint64_t length = 0;
};

// The change an automation lane makes between its frames.
struct InsertLane {
  std::uint64_t index = 0;  // chain position, bypassed inserts counted
};
struct GainLane {
  double db = 0.0;  // kept finite by whoever sets it: the file must read back
};
struct MuteLane {};

// Tag "kind": 0 "insert", 1 "gain", 2 "mute".
struct LaneChange : std::variant<InsertLane, GainLane, MuteLane> {
  using variant::variant;
};

struct Automation {
  std::uint64_t from = 0;  // first frame at which the change holds
  std::uint64_t to = 0;    // last frame at which it holds
  LaneChange change;
};

struct Reference {
  std::string name;
  std::string file;
  std::uint64_t offset = 0;  // start on the session's timeline, session frames
  std::uint64_t frames = 0;  // length at the reference's own rate
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
};

// Covers bars start_bar .. end_bar-1, counted from 0.
struct Section {
  std::string id;
  std::string name;
  std::string kind;  // free text: "intro", "build", "drop", ...
  std::uint32_t start_bar = 0;
  std::uint32_t end_bar = 0;
  std::string source;  // free text: "stems", "repeat", "reference" or ""
};

}  // namespace sorvani

namespace sorvani::json {

template <>
struct Record<Clip> {
  static constexpr std::string_view name = "Clip";
  static constexpr auto fields = Fields{
      field("start", &Clip::start),
      field("source", &Clip::source),
      field("length", &Clip::length),
  };
};

template <>
struct Record<InsertLane> {
  static constexpr std::string_view name = "LaneChange::Insert";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = Fields{field("index", &InsertLane::index, usize)};
};
template <>
struct Record<GainLane> {
  static constexpr std::string_view name = "LaneChange::Gain";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = Fields{field("db", &GainLane::db)};
};
template <>
struct Record<MuteLane> {
  static constexpr std::string_view name = "LaneChange::Mute";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = Fields{};
};
template <>
struct Tagged<LaneChange> {
  static constexpr std::string_view name = "LaneChange", tag = "kind";
  static constexpr std::array<std::string_view, 3> variants = {"insert", "gain", "mute"};
};

template <>
struct Record<Automation> {
  static constexpr std::string_view name = "Automation";
  static constexpr auto fields = Fields{
      field("from", &Automation::from),
      field("to", &Automation::to),
      flatten(&Automation::change),
  };
};

template <>
struct Record<Reference> {
  static constexpr std::string_view name = "Reference";
  static constexpr auto fields = Fields{
      field("name", &Reference::name),
      field("file", &Reference::file, file_path),
      field("offset", &Reference::offset, defaulted),
      field("frames", &Reference::frames),
      field("channels", &Reference::channels),
      field("sample_rate", &Reference::sample_rate),
  };
};

template <>
struct Record<Section> {
  static constexpr std::string_view name = "Section";
  static constexpr auto fields = Fields{
      field("id", &Section::id),
      field("name", &Section::name),
      field("kind", &Section::kind),
      field("start_bar", &Section::start_bar),
      field("end_bar", &Section::end_bar),
      field("source", &Section::source, defaulted),
  };
};

// Their text forms keep floats finite, so that every file written reads back.
template <>
struct detail::Codec<GainLane> : records::FiniteFloats<GainLane> {};

}  // namespace sorvani::json

namespace sorvani {

// The reference route's reply and the arrangement route's section list.
json::Value to_json_value(const Reference& reference);
json::Value to_json_value(const std::vector<Section>& sections);
// A section list on its own, as an arrangement file holds it.
template <>
json::ReadResult<std::vector<Section>> read_json_bytes(std::string_view bytes);

}  // namespace sorvani
