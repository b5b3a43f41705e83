#include "records/live_bodies.h"

#include "base/json/body.h"

namespace sorvani {

json::ReadResult<SourceBody> read_source_body(std::string_view bytes) {
  return json::read_json_body<SourceBody>(bytes);
}

json::ReadResult<SetRenderBody> read_set_render_body(std::string_view bytes) {
  return json::read_json_body<SetRenderBody>(bytes);
}

json::ReadResult<SetPrompt> read_set_prompt_body(std::string_view bytes) {
  return json::read_json_body<SetPrompt>(bytes);
}

json::ReadResult<JoinRequest> read_join_request_body(std::string_view bytes) {
  return json::read_json_body<JoinRequest>(bytes);
}

json::ReadResult<JoinBody> read_join_body(std::string_view bytes) {
  return json::read_json_body<JoinBody>(bytes);
}

json::ReadResult<PlayBody> read_play_body(std::string_view bytes) {
  return json::read_json_body<PlayBody>(bytes);
}

json::ReadResult<Proposal> read_proposal_body(std::string_view bytes) {
  return json::read_json_body<Proposal>(bytes);
}

json::ReadResult<TransportBody> read_transport_body(std::string_view bytes) {
  return json::read_json_body<TransportBody>(bytes);
}

}  // namespace sorvani
