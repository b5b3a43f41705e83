#include "records/import_bodies.h"

namespace sorvani {

template <>
json::ReadResult<ImportRequest> read_json_bytes(std::string_view bytes) {
  return json::read_json_bytes<ImportRequest>(bytes);
}

}  // namespace sorvani
