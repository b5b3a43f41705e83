#pragma once
// The bodies the browser sends about sound examples: new notes, a range to
// find hits in, the part of an example to measure (a region, hits of one
// kind, or a start and end), and a match of a song range against a part.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json/record.h"
#include "records/examples.h"

namespace sorvani {

struct NotesBody {
  std::vector<Region> regions;
  std::vector<Hit> hits;
};

struct Span {
  double start = 0.0;  // seconds of the example
  double end = 0.0;
};

// Null and absent both mean "not given".
struct Pick {
  std::optional<std::string> region;  // a region's id or label
  std::optional<std::string> hits;    // a hit label
  std::optional<double> start;
  std::optional<double> end;
};

struct MatchRequest {
  std::string example;  // the example's slug
  std::string target;   // "master", "track:<id>" or "bus:<id>"
  double from = 0.0;    // seconds of the song
  double to = 0.0;
  Pick pick;            // its keys sit beside the ones above
};

// Request bodies; a failure's message begins with the path of the value
// that failed.
json::ReadResult<NotesBody> read_notes_body(std::string_view bytes);
json::ReadResult<Span> read_span_body(std::string_view bytes);
json::ReadResult<Pick> read_pick_body(std::string_view bytes);
json::ReadResult<MatchRequest> read_match_body(std::string_view bytes);

// One example, and a list of hits, as compact replies.
std::string write_json_reply(const ExampleEntry& entry);
std::string write_json_reply(const std::vector<Hit>& hits);

}  // namespace sorvani

namespace sorvani::json {

template <>
struct Record<NotesBody> {
  static constexpr std::string_view name = "NotesBody";
  static constexpr auto fields = Fields{
      field("regions", &NotesBody::regions),
      field("hits", &NotesBody::hits),
  };
};

template <>
struct Record<Span> {
  static constexpr std::string_view name = "Span";
  static constexpr auto fields = Fields{
      field("start", &Span::start),
      field("end", &Span::end),
  };
};

template <>
struct Record<Pick> {
  static constexpr std::string_view name = "Pick";
  static constexpr auto fields = Fields{
      field("region", &Pick::region, defaulted),
      field("hits", &Pick::hits, defaulted),
      field("start", &Pick::start, defaulted),
      field("end", &Pick::end, defaulted),
  };
};

template <>
struct Record<MatchRequest> {
  static constexpr std::string_view name = "MatchRequest";
  static constexpr auto fields = Fields{
      field("example", &MatchRequest::example),
      field("target", &MatchRequest::target),
      field("from", &MatchRequest::from),
      field("to", &MatchRequest::to),
      flatten(&MatchRequest::pick),
  };
};

}  // namespace sorvani::json
