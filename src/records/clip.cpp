/*
 * Converts references and section lists that stand outside their owning records.
 */
#include "records/clip.h"

namespace sorvani {

json::Value to_json_value(const Reference& reference) {
  return json::to_json_value(reference);
}

json::Value to_json_value(const std::vector<Section>& sections) {
  return json::to_json_value(sections);
}

// A section stored without "source" still reads, leaving that string empty.
template <>
json::ReadResult<std::vector<Section>> read_json_bytes(std::string_view bytes) {
  return json::read_json_bytes<std::vector<Section>>(bytes);
}

}  // namespace sorvani
