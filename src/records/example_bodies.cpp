/*
 * Reads the browser's bodies about sound examples and writes the compact replies.
 */
#include "records/example_bodies.h"

#include "base/json/body.h"

namespace sorvani {

json::ReadResult<NotesBody> read_notes_body(std::string_view bytes) {
  return json::read_json_body<NotesBody>(bytes);
}

json::ReadResult<Span> read_span_body(std::string_view bytes) {
  return json::read_json_body<Span>(bytes);
}

// An empty object reads as a Pick with nothing set, so callers must handle that case.
json::ReadResult<Pick> read_pick_body(std::string_view bytes) {
  return json::read_json_body<Pick>(bytes);
}

// Pick's keys are flattened, so "region" sits beside "from", not under "pick".
json::ReadResult<MatchRequest> read_match_body(std::string_view bytes) {
  return json::read_json_body<MatchRequest>(bytes);
}

std::string write_json_reply(const ExampleEntry& entry) { return json::write_json_reply(entry); }

std::string write_json_reply(const std::vector<Hit>& hits) { return json::write_json_reply(hits); }

}  // namespace sorvani
