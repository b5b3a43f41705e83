#include "records/live_session.h"

#include "base/json/body.h"

namespace sorvani {

std::string write_json_pretty(const std::vector<Peer>& peers) { return json::write_json_pretty(peers); }

std::string write_json_pretty(const RecordFile& record) { return json::write_json_pretty(record); }
std::string write_json_pretty(const GuestFile& guest) { return json::write_json_pretty(guest); }

template <>
json::ReadResult<std::vector<Peer>> read_json_text(std::string_view text) {
  return json::read_json_text<std::vector<Peer>>(text);
}

template <>
json::ReadResult<RecordFile> read_json_text(std::string_view text) {
  return json::read_json_text<RecordFile>(text);
}

template <>
json::ReadResult<GuestFile> read_json_text(std::string_view text) {
  return json::read_json_text<GuestFile>(text);
}

json::ReadResult<HostBody> read_host_body(std::string_view bytes) {
  return json::read_json_body<HostBody>(bytes);
}

}  // namespace sorvani
