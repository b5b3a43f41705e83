#include "records/touchpad.h"

namespace sorvani {

std::string write_json_reply(const TouchpadInfo& info) { return json::write_json_reply(info); }

std::string write_json_compact(const TouchpadInfo& info) {
  return json::write_json_compact(info);
}

std::string write_json_compact(const TouchFrame& frame) {
  return json::write_json_compact(frame);
}

}  // namespace sorvani
