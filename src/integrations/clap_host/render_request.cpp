/*
 * Converts render bodies and replies through the JSON layer's Record field tables.
 */
#include "integrations/clap_host/render_request.h"

#include "base/json/body.h"

namespace sorvani::clap_host {

// The fields declare no size limits; render_construct applies render_size_refusal afterwards.
json::ReadResult<KernelRenderRequest> read_kernel_render_request(std::string_view bytes) {
  return json::read_json_body<KernelRenderRequest>(bytes);
}

std::string write_kernel_render_reply(const KernelRenderReply& reply) { return json::write_json_reply(reply); }

}  // namespace sorvani::clap_host
