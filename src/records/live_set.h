#pragma once
// The records of a live set: its file (set.json) with its tracks, the track
// as the master shares it with guests, and the live record (record.json):
// numbered entries, each holding what happened as an act tagged by "kind".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "base/json/record.h"
#include "records/analysis_json.h"
#include "records/operations.h"
#include "records/stored_floats.h"

namespace sorvani {

struct SetTrack {
  std::string id;
  std::string name;
  std::string file;  // as it was added
  std::string hash;  // SHA-256 of the file's bytes, 64 lowercase hex digits
  std::uint64_t frames = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::optional<Analysis> analysis;  // written as null when absent
  // The file name the set knows the track by where its file here is named
  // otherwise: a guest's copy stores two of its master's tracks of one
  // name under two names, and deck lines name them as the master's set
  // does. None: the last component of `file`.
  std::optional<std::string> file_name;
};

struct SetFile {
  std::string name;  // the set folder's name
  std::uint32_t sample_rate = 0;
  std::vector<SetTrack> tracks;  // in the order they were added
};

struct SharedTrack {
  std::string id;
  std::string name;
  std::string file_name;  // last component of the track's path
  std::string hash;
  std::uint64_t bytes = 0;
  std::uint64_t frames = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::optional<Analysis> analysis;
};

struct ActTracks {
  std::vector<SharedTrack> tracks;  // the whole list at the moment of the act
};
struct ActMix {
  std::string text;  // lines of the mix language
  std::optional<double> at;  // a bar, from 1; left out when absent
};
struct ActFile {
  std::string name;
  std::string text;  // replaces an earlier file act's text of the same name
};
struct ActPlay {
  double bar = 1.0;  // from 1; kept finite by the set engine
  std::int64_t at_ms = 0;  // Unix milliseconds at which that bar begins
};
struct ActStop {
  std::int64_t at_ms = 0;
};

// Tag "kind": "tracks", "mix", "file", "play", "stop".
struct Act : std::variant<ActTracks, ActMix, ActFile, ActPlay, ActStop> {
  using variant::variant;
};

struct Entry {
  std::uint64_t seq = 0;  // 1 for the first entry of a record
  std::string by;
  std::int64_t at_ms = 0;
  Act act;
};

struct Record {
  std::string set;
  std::vector<Entry> entries;  // in order of seq
};

std::string write_json_pretty(const SetFile& set);
template <>
json::ReadResult<SetFile> read_json_text(std::string_view text);

std::string write_json_pretty(const Record& record);
template <>
json::ReadResult<Record> read_json_text(std::string_view text);

// The "entries" of a live reply.
json::Value to_json_value(const std::vector<Entry>& entries);
// The live watcher's acts; the tag must be text.
template <>
json::ReadResult<Act> read_json_value(const json::Value& value);
// The "at_ms" of the live status clock, by the same rule as the acts.
json::Value at_ms_value(std::int64_t at_ms);

}  // namespace sorvani

namespace sorvani::json {

template <>
struct Record<SetTrack> {
  static constexpr std::string_view name = "SetTrack";
  static constexpr auto fields = Fields{
      field("id", &SetTrack::id),
      field("name", &SetTrack::name),
      field("file", &SetTrack::file, file_path),
      field("hash", &SetTrack::hash),
      field("frames", &SetTrack::frames),
      field("sample_rate", &SetTrack::sample_rate),
      field("channels", &SetTrack::channels),
      field("analysis", &SetTrack::analysis),
      field("file_name", &SetTrack::file_name, defaulted | skip_empty | object_form),
  };
};

template <>
struct Record<SetFile> {
  static constexpr std::string_view name = "SetFile";
  static constexpr auto fields = Fields{
      field("name", &SetFile::name),
      field("sample_rate", &SetFile::sample_rate),
      field("tracks", &SetFile::tracks),
  };
};

template <>
struct Record<SharedTrack> {
  static constexpr std::string_view name = "SharedTrack";
  static constexpr auto fields = Fields{
      field("id", &SharedTrack::id),
      field("name", &SharedTrack::name),
      field("file_name", &SharedTrack::file_name),
      field("hash", &SharedTrack::hash),
      field("bytes", &SharedTrack::bytes),
      field("frames", &SharedTrack::frames),
      field("sample_rate", &SharedTrack::sample_rate),
      field("channels", &SharedTrack::channels),
      field("analysis", &SharedTrack::analysis),
  };
};

template <>
struct Record<ActTracks> {
  static constexpr std::string_view name = "Act::Tracks";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = Fields{field("tracks", &ActTracks::tracks)};
};
template <>
struct Record<ActMix> {
  static constexpr std::string_view name = "Act::Mix";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = Fields{
      field("text", &ActMix::text),
      field("at", &ActMix::at, defaulted | skip_empty),
  };
};
template <>
struct Record<ActFile> {
  static constexpr std::string_view name = "Act::File";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = Fields{
      field("name", &ActFile::name),
      field("text", &ActFile::text),
  };
};
template <>
struct Record<ActPlay> {
  static constexpr std::string_view name = "Act::Play";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = Fields{
      field("bar", &ActPlay::bar),
      field("at_ms", &ActPlay::at_ms),
  };
};
template <>
struct Record<ActStop> {
  static constexpr std::string_view name = "Act::Stop";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = Fields{field("at_ms", &ActStop::at_ms)};
};
template <>
struct Tagged<Act> {
  static constexpr std::string_view name = "Act", tag = "kind";
  static constexpr std::array<std::string_view, 5> variants = {"tracks", "mix", "file", "play",
                                                                "stop"};
};

template <>
struct Record<Entry> {
  static constexpr std::string_view name = "Entry";
  static constexpr auto fields = Fields{
      field("seq", &Entry::seq),
      field("by", &Entry::by),
      field("at_ms", &Entry::at_ms),
      field("act", &Entry::act),
  };
};

template <>
struct Record<sorvani::Record> {
  static constexpr std::string_view name = "Record";
  static constexpr auto fields = Fields{
      field("set", &sorvani::Record::set),
      field("entries", &sorvani::Record::entries),
  };
};

// Their text forms keep floats finite, so that every file written reads back.
template <>
struct detail::Codec<ActPlay> : records::FiniteFloats<ActPlay> {};

}  // namespace sorvani::json
