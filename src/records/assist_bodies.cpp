/*
 * Turns the assistant's request bytes into records; the fields marked defaulted in each Record may
 * be missing.
 */
#include "records/assist_bodies.h"

#include "base/json/body.h"

namespace sorvani {

json::ReadResult<ChatRequest> read_chat_request_body(std::string_view bytes) {
  return json::read_json_body<ChatRequest>(bytes);
}

json::ReadResult<KeyRequest> read_key_request_body(std::string_view bytes) {
  return json::read_json_body<KeyRequest>(bytes);
}

}  // namespace sorvani
