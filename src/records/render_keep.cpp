/*
 * Reads the render and reference request bodies through the shared JSON body reader.
 */
#include "records/render_keep.h"

#include "base/json/body.h"

namespace sorvani {

json::ReadResult<BounceKeep> read_bounce_keep_body(std::string_view bytes) {
  return json::read_json_body<BounceKeep>(bytes);
}

// An object without "keep" reads as master: the field is defaulted and the member starts there.
json::ReadResult<RenderRequest> read_render_request_body(std::string_view bytes) {
  return json::read_json_body<RenderRequest>(bytes);
}

json::ReadResult<SetReference> read_set_reference_body(std::string_view bytes) {
  return json::read_json_body<SetReference>(bytes);
}

}  // namespace sorvani
