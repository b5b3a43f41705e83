#include "records/live_set.h"

namespace sorvani {

std::string write_json_pretty(const SetFile& set) { return json::write_json_pretty(set); }

template <>
json::ReadResult<SetFile> read_json_text(std::string_view text) {
  return json::read_json_text<SetFile>(text);
}

std::string write_json_pretty(const Record& record) { return json::write_json_pretty(record); }

template <>
json::ReadResult<Record> read_json_text(std::string_view text) {
  return json::read_json_text<Record>(text);
}

json::Value to_json_value(const std::vector<Entry>& entries) {
  return json::to_json_value(entries);
}

template <>
json::ReadResult<Act> read_json_value(const json::Value& value) {
  return json::read_json_value<Act>(value);
}

json::Value at_ms_value(std::int64_t at_ms) { return json::Value(at_ms); }

}  // namespace sorvani
