#pragma once
// The request bodies of the live set, the live session and the MIDI
// transport, and the two bodies one studio sends another (the set to
// create or open is project_bodies.h's OpenRequest). Each reads as an
// object (unknown keys skipped, a key given twice refused) or as the array
// of its values in field order; "defaulted" fields may be left off the
// end of the array, the others must be there (an optional one as null).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/record.h"
#include "records/live_set_reply.h"

namespace sorvani {

// The whole text of a set's program: PUT /api/app/set/source (saved as
// set.mix) and POST /api/app/set/check (checked, never saved).
struct SourceBody {
  std::string source;
};

// A span of the set: from the start of `from_bar` to the start of `to_bar`
// (bars from 1); neither given is the whole set.
struct SetRenderBody {
  std::optional<double> from_bar;
  std::optional<double> to_bar;
};

// What the producer asks the model to add to the set, and what they point
// at in the set view ("bar 17", or "deck.marker").
struct SetPrompt {
  std::string request;
  std::optional<std::string> at;
};

// An invite to join ("lunvik://<studio>/<set>/<code>", trimmed) and the
// name to follow under; blank or none: the name the master gives.
struct JoinRequest {
  std::string invite;
  std::optional<std::string> name;
};

// What the joining studio sends its master: the set's name and the code.
struct JoinBody {
  std::string set;
  std::string invite;
};

// The bar at which the hosted set starts; none: where its clock stands.
struct PlayBody {
  std::optional<double> bar;
};

// The browser's playback, for the MIDI output's transport: the bar that
// sounds at `at_ms` (Unix milliseconds) while `playing`.
struct TransportBody {
  bool playing = false;
  std::optional<double> bar;
  std::optional<std::int64_t> at_ms;
};

json::ReadResult<SourceBody> read_source_body(std::string_view bytes);
json::ReadResult<SetRenderBody> read_set_render_body(std::string_view bytes);
json::ReadResult<SetPrompt> read_set_prompt_body(std::string_view bytes);
json::ReadResult<JoinRequest> read_join_request_body(std::string_view bytes);
json::ReadResult<JoinBody> read_join_body(std::string_view bytes);
json::ReadResult<PlayBody> read_play_body(std::string_view bytes);
json::ReadResult<Proposal> read_proposal_body(std::string_view bytes);
json::ReadResult<TransportBody> read_transport_body(std::string_view bytes);

}  // namespace sorvani

namespace sorvani::json {

template <>
struct Record<SourceBody> {
  static constexpr std::string_view name = "SourceBody";
  static constexpr auto fields = Fields{field("source", &SourceBody::source)};
};

template <>
struct Record<SetRenderBody> {
  static constexpr std::string_view name = "SetRenderBody";
  static constexpr auto fields = Fields{
      field("from_bar", &SetRenderBody::from_bar),
      field("to_bar", &SetRenderBody::to_bar),
  };
};

template <>
struct Record<SetPrompt> {
  static constexpr std::string_view name = "SetPrompt";
  static constexpr auto fields = Fields{
      field("request", &SetPrompt::request),
      field("at", &SetPrompt::at, defaulted),
  };
};

template <>
struct Record<JoinRequest> {
  static constexpr std::string_view name = "JoinRequest";
  static constexpr auto fields = Fields{
      field("invite", &JoinRequest::invite),
      field("name", &JoinRequest::name, defaulted),
  };
};

template <>
struct Record<JoinBody> {
  static constexpr std::string_view name = "JoinBody";
  static constexpr auto fields = Fields{
      field("set", &JoinBody::set),
      field("invite", &JoinBody::invite),
  };
};

template <>
struct Record<PlayBody> {
  static constexpr std::string_view name = "PlayBody";
  static constexpr auto fields = Fields{field("bar", &PlayBody::bar, defaulted)};
};

template <>
struct Record<TransportBody> {
  static constexpr std::string_view name = "TransportBody";
  static constexpr auto fields = Fields{
      field("playing", &TransportBody::playing),
      field("bar", &TransportBody::bar, defaulted),
      field("at_ms", &TransportBody::at_ms, defaulted),
  };
};

}  // namespace sorvani::json
