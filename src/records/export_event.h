#pragma once
// One render exported into the watched folder, as the kernel observed it:
// the file, its measurement, the FL Studio project found beside it, the
// distinctions the model named and what could not be observed. Written in
// the export history, the "export" messages of the status channel and the
// exports route, keys in this order.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/json/record.h"
#include "records/measurement.h"

namespace sorvani {

struct ExportAudio {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint64_t frames = 0;
  double duration_seconds = 0.0;
  std::vector<Measurement> measurements;
  std::optional<std::string> note;  // why the file could not be measured
};

// The FL Studio project found beside a render. When `note` is set (the file
// could not be read as a project) the other fields are empty.
struct ExportProject {
  std::optional<std::string> title;
  std::optional<double> tempo;  // beats per minute
  std::vector<std::string> devices;
  std::vector<std::string> channels;
  std::optional<std::string> note;
};

struct ExportEvent {
  std::string path;
  std::string stem;
  std::uint64_t bytes = 0;
  ExportAudio audio;
  std::optional<ExportProject> project;
  std::vector<std::string> distinctions;
  std::vector<std::string> notes;
};

// Compact JSON; numbers that are not finite are written as null, absent
// texts as null, empty lists as [].
std::string write_export_event(const ExportEvent& event);

}  // namespace sorvani

namespace sorvani::json {

// Written by hand: the stored form of a measurement keeps its floats
// finite, while an export writes a value that is not finite as null.
template <>
struct detail::Codec<ExportAudio> {
  static void write(Writer& w, const ExportAudio& audio);
};

template <>
struct Record<ExportProject> {
  using T = ExportProject;
  static constexpr std::string_view name = "ExportProject";
  static constexpr auto fields = Fields{
      field("title", &T::title),     field("tempo", &T::tempo),
      field("devices", &T::devices), field("channels", &T::channels),
      field("note", &T::note),
  };
};

template <>
struct Record<ExportEvent> {
  using T = ExportEvent;
  static constexpr std::string_view name = "ExportEvent";
  static constexpr auto fields = Fields{
      field("path", &T::path),       field("stem", &T::stem),
      field("bytes", &T::bytes),     field("audio", &T::audio),
      field("project", &T::project), field("distinctions", &T::distinctions),
      field("notes", &T::notes),
  };
};

}  // namespace sorvani::json
