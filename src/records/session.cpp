#include "records/session.h"

#include "base/json/compiled_codec.h"

template struct sorvani::json::detail::CompiledCodec<sorvani::Session,
                                                     sorvani::records::FiniteFloats<sorvani::Session>>;

namespace sorvani {

std::string write_json_pretty(const Session& session) {
  return json::write_json_pretty(session);
}

std::string write_json_compact(const Session& session) {
  return json::write_json_compact(session);
}

std::string write_json_reply(const Session& session) {
  return json::write_json_reply(session);
}

json::Value to_json_value(const Session& session) { return json::to_json_value(session); }

template <>
json::ReadResult<Session> read_json_text(std::string_view text) {
  return json::read_json_text<Session>(text);
}

template <>
json::ReadResult<Session> read_json_bytes(std::string_view bytes) {
  return json::read_json_bytes<Session>(bytes);
}

}  // namespace sorvani
