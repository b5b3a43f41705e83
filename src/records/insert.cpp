#include "records/insert.h"

#include "base/json/compiled_codec.h"

template struct sorvani::json::detail::CompiledCodec<sorvani::Insert,
                                                     sorvani::json::detail::RecordCodec<sorvani::Insert>>;

namespace sorvani {

template <>
json::ReadResult<Insert> read_json_value(const json::Value& value) {
  return json::read_json_value<Insert>(value);
}

template <>
json::ReadResult<Effect> read_json_value(const json::Value& value) {
  return json::read_json_value<Effect>(value);
}

json::Value to_json_value(const Insert& insert) { return json::to_json_value(insert); }

json::Value to_json_value(const std::vector<Insert>& inserts) {
  return json::to_json_value(inserts);
}

json::Value to_json_value(const Effect& effect) { return json::to_json_value(effect); }

}  // namespace sorvani
