/*
 * Reads and writes notes files, and writes the examples list.
 */
#include "records/examples.h"

namespace sorvani {

std::string write_json_pretty(const Notes& notes) { return json::write_json_pretty(notes); }

// Missing "regions" or "hits" read as empty lists.
template <>
json::ReadResult<Notes> read_json_bytes(std::string_view bytes) {
  return json::read_json_bytes<Notes>(bytes);
}

std::string write_json_reply(const std::vector<ExampleEntry>& entries) {
  return json::write_json_reply(entries);
}

}  // namespace sorvani
