#pragma once
// A project's mix document: tracks, buses, the master strip, the tail, the
// reference master and the song's sections. A track's and a bus's strip
// keys stand in the track's or bus's own object; the master is the one
// strip written as an object of its own.
//
// Float members are kept finite by the session model: a non-finite number
// is written as null, which no reader takes back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json/record.h"
#include "records/clip.h"
#include "records/insert.h"
#include "records/operations.h"
#include "records/stored_floats.h"
#include "records/strip.h"

namespace sorvani {

struct Track {
  std::string id;
  std::string name;
  std::string file;
  std::string role;
  std::string colour;  // "#rrggbb"
  std::uint64_t offset = 0;  // where the file starts, session frames
  std::uint64_t frames = 0;
  std::uint16_t channels = 0;
  std::string bus;  // id of the bus the track feeds
  std::vector<Clip> clips;  // empty: the whole file once, from offset
  Strip strip;
};

struct Bus {
  std::string id;
  std::string name;
  std::string colour;
  Strip strip;
};

struct Session {
  std::string name;
  std::uint32_t sample_rate = 0;
  double tempo = 0.0;
  std::vector<Track> tracks;
  std::vector<Bus> buses;
  Strip master;
  double tail_seconds = 4.0;
  std::optional<Reference> reference;
  std::vector<Section> sections;
};

// session.json, the render's compact copy, the session replies.
std::string write_json_pretty(const Session& session);
std::string write_json_compact(const Session& session);
std::string write_json_reply(const Session& session);
// The "session" member of the pad and print replies.
json::Value to_json_value(const Session& session);

template <>
json::ReadResult<Session> read_json_text(std::string_view text);
template <>
json::ReadResult<Session> read_json_bytes(std::string_view bytes);

}  // namespace sorvani

namespace sorvani::json {

template <>
struct Record<Track> {
  static constexpr std::string_view name = "Track";
  static constexpr auto fields = Fields{
      field("id", &Track::id),
      field("name", &Track::name),
      field("file", &Track::file, file_path),
      field("role", &Track::role),
      field("colour", &Track::colour),
      field("offset", &Track::offset),
      field("frames", &Track::frames),
      field("channels", &Track::channels),
      field("bus", &Track::bus),
      field("clips", &Track::clips, defaulted | skip_empty),
      flatten(&Track::strip),
  };
};

template <>
struct Record<Bus> {
  static constexpr std::string_view name = "Bus";
  static constexpr auto fields = Fields{
      field("id", &Bus::id),
      field("name", &Bus::name),
      field("colour", &Bus::colour),
      flatten(&Bus::strip),
  };
};

template <>
struct Record<Session> {
  static constexpr std::string_view name = "Session";
  static constexpr auto fields = Fields{
      field("name", &Session::name),
      field("sample_rate", &Session::sample_rate),
      field("tempo", &Session::tempo),
      field("tracks", &Session::tracks),
      field("buses", &Session::buses),
      field("master", &Session::master),
      field("tail_seconds", &Session::tail_seconds, defaulted),
      field("reference", &Session::reference, defaulted | skip_empty),
      field("sections", &Session::sections, defaulted | skip_empty),
  };
};

// Their text forms keep floats finite, so that every file written reads back.
// Compiled once, in session.cpp, with the tracks', buses' and strips' own.
template <>
struct detail::Codec<Session> : detail::CompiledCodec<Session, records::FiniteFloats<Session>> {};

}  // namespace sorvani::json
