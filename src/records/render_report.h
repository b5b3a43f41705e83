#pragma once
// What one offline render leaves in `bounces/<revision>/render.json`: every
// bounce with its measurements, every keltra target checked against them
// (margins), and the render's remarks; plus the cached measurements of the
// project's reference audio (`.cache/reference-measurements.json`).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json/record.h"
#include "records/measurement.h"
#include "records/operations.h"
#include "records/stored_floats.h"

namespace sorvani {

// One rendered audio file.
struct Bounce {
  std::string kind;  // "master", "bus" or "track"
  std::string id;    // the bus's or track's id; "master" for the master
  std::string name;
  std::string file;  // revision folder + "master.wav", "bus-<id>.wav", "track-<id>.wav"
  std::vector<Measurement> measurements;
};

// One keltra target checked against the measurements of a bounce.
struct Margin {
  std::string file;       // the program, relative to the project, "/"-separated
  std::string construct;  // the construct holding the target
  std::string bound_to;   // "<kind>:<id>" of the bounce; empty when none matched
  std::string target;     // the word the program uses: "peak", "crest", ...
  std::string channel;    // its measurement channel; empty when it names none
  std::string relation;   // "<", "<=", ">", ">=" or another operator
  double bound = 0.0;
  std::optional<double> value;   // none when nothing was measured
  std::optional<double> margin;  // positive when the target holds
  double floor = 0.0;
  std::string state;  // "unbound", "unmeasured", "unresolved", "outside", "inside"
  std::uint64_t line = 0;
};

struct RenderReport {
  std::string revision;  // "r0001", ...
  std::string session;   // the rendered session's name
  std::uint64_t created_unix = 0;
  std::uint64_t elapsed_ms = 0;
  std::uint32_t sample_rate = 0;
  std::uint64_t frames = 0;
  std::vector<Bounce> bounces;  // master, buses, then tracks when asked for
  std::vector<Margin> margins;
  std::vector<std::string> notes;
};

// The reference audio's measurements, valid while file and size match.
struct ReferenceCache {
  std::string file;
  std::uint64_t bytes = 0;
  std::vector<Measurement> measurements;
};

// render.json: indented text; read back from the file's bytes.
std::string write_json_pretty(const RenderReport& report);
template <>
json::ReadResult<RenderReport> read_json_bytes(std::string_view bytes);
// The render event's "report".
json::Value to_json_value(const RenderReport& report);
// The renders route: a compact array of reports.
std::string write_json_reply(const std::vector<RenderReport>& reports);

// The margins route's "margins".
json::Value to_json_value(const std::vector<Margin>& margins);

// The reference route's and the plan render's measurements.
json::Value to_json_value(const std::vector<Measurement>& measurements);
// One measurement of an exported file, for the status channel.
std::string write_json_compact(const Measurement& measurement);

// .cache/reference-measurements.json.
std::string write_json_pretty(const ReferenceCache& cache);
template <>
json::ReadResult<ReferenceCache> read_json_text(std::string_view text);

}  // namespace sorvani

namespace sorvani::json {

template <>
struct Record<Measurement> {
  static constexpr std::string_view name = "Measurement";
  static constexpr auto fields = Fields{
      field("channel", &Measurement::channel),
      field("value", &Measurement::value),
      field("floor", &Measurement::floor),
      field("unit", &Measurement::unit),
  };
};
template <>
struct detail::Codec<Measurement> : records::FiniteFloats<Measurement> {};

template <>
struct Record<Bounce> {
  static constexpr std::string_view name = "Bounce";
  static constexpr auto fields = Fields{
      field("kind", &Bounce::kind),
      field("id", &Bounce::id),
      field("name", &Bounce::name),
      field("file", &Bounce::file),
      field("measurements", &Bounce::measurements),
  };
};

// "value" and "margin" are optional: a non-finite one is written as null
// and reads back as none. "bound" and "floor" are kept finite.
template <>
struct Record<Margin> {
  static constexpr std::string_view name = "Margin";
  static constexpr auto fields = Fields{
      field("file", &Margin::file),
      field("construct", &Margin::construct),
      field("bound_to", &Margin::bound_to),
      field("target", &Margin::target),
      field("channel", &Margin::channel),
      field("relation", &Margin::relation),
      field("bound", &Margin::bound),
      field("value", &Margin::value),
      field("margin", &Margin::margin),
      field("floor", &Margin::floor),
      field("state", &Margin::state),
      field("line", &Margin::line),
  };
};
template <>
struct detail::Codec<Margin> : records::FiniteFloats<Margin> {};

template <>
struct Record<RenderReport> {
  static constexpr std::string_view name = "RenderReport";
  static constexpr auto fields = Fields{
      field("revision", &RenderReport::revision),
      field("session", &RenderReport::session),
      field("created_unix", &RenderReport::created_unix),
      field("elapsed_ms", &RenderReport::elapsed_ms),
      field("sample_rate", &RenderReport::sample_rate),
      field("frames", &RenderReport::frames),
      field("bounces", &RenderReport::bounces),
      field("margins", &RenderReport::margins, defaulted),
      field("notes", &RenderReport::notes, defaulted),
  };
};

template <>
struct Record<ReferenceCache> {
  static constexpr std::string_view name = "ReferenceCache";
  static constexpr auto fields = Fields{
      field("file", &ReferenceCache::file),
      field("bytes", &ReferenceCache::bytes),
      field("measurements", &ReferenceCache::measurements),
  };
};

}  // namespace sorvani::json
