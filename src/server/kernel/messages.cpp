/*
 * Turns channel messages and the kernel's status into text through one compact JSON writer, and
 * words the notice for a view that missed messages.
 */
#include "server/kernel/messages.h"

#include "base/text/text.h"
#include "server/kernel/message_records.h"

namespace sorvani::kernel {

std::string write_ws_message(const WsMessage& message) {
  return json::write_json_compact(message);
}

std::string write_kernel_status(const KernelStatus& status) {
  return json::write_json_compact(status);
}

std::string lag_message_text(std::uint64_t missed) {
  return "this view fell " + text::counted(missed, "message") + " behind and reloaded";
}

}  // namespace sorvani::kernel
