#pragma once
// A sound example's notes file (examples/<slug>.notes.json): its name, audio
// file, length and format, the regions the producer marked and its drum
// hits; and the examples list entry, the slug followed by the notes' keys.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json/record.h"
#include "records/analysis.h"
#include "records/operations.h"
#include "records/stored_floats.h"

namespace sorvani {

struct Region {
  std::string id;
  double start = 0.0;  // seconds from the example's start
  double end = 0.0;
  std::string label;
  bool alone = false;
  std::string note;
};

struct Notes {
  std::string name;
  std::string original;  // audio file name inside the examples folder
  double seconds = 0.0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::vector<Region> regions;
  std::vector<Hit> hits;
};

struct ExampleEntry {
  std::string slug;  // the notes file's name without ".notes.json"
  Notes notes;
};

std::string write_json_pretty(const Notes& notes);
template <>
json::ReadResult<Notes> read_json_bytes(std::string_view bytes);
// The examples list reply, in the order given (the caller sorts by slug).
std::string write_json_reply(const std::vector<ExampleEntry>& entries);

}  // namespace sorvani

namespace sorvani::json {

template <>
struct Record<Region> {
  static constexpr std::string_view name = "Region";
  static constexpr auto fields = Fields{
      field("id", &Region::id),
      field("start", &Region::start),
      field("end", &Region::end),
      field("label", &Region::label),
      field("alone", &Region::alone, defaulted),
      field("note", &Region::note, defaulted),
  };
};

template <>
struct Record<Hit> {
  static constexpr std::string_view name = "Hit";
  static constexpr auto fields = Fields{
      field("t", &Hit::t),
      field("label", &Hit::label),
      field("suggested", &Hit::suggested, defaulted),
  };
};

template <>
struct Record<Notes> {
  static constexpr std::string_view name = "Notes";
  static constexpr auto fields = Fields{
      field("name", &Notes::name),
      field("original", &Notes::original),
      field("seconds", &Notes::seconds),
      field("sample_rate", &Notes::sample_rate),
      field("channels", &Notes::channels),
      field("regions", &Notes::regions, defaulted),
      field("hits", &Notes::hits, defaulted),
  };
};

// Written only.
template <>
struct Record<ExampleEntry> {
  static constexpr std::string_view name = "ExampleEntry";
  static constexpr auto fields = Fields{
      field("slug", &ExampleEntry::slug),
      flatten(&ExampleEntry::notes),
  };
};

// Their text forms keep floats finite, so that every file written reads back.
template <>
struct detail::Codec<Region> : records::FiniteFloats<Region> {};
template <>
struct detail::Codec<Hit> : records::FiniteFloats<Hit> {};
template <>
struct detail::Codec<Notes> : records::FiniteFloats<Notes> {};

}  // namespace sorvani::json
