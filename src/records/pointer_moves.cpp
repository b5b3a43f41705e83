#include "records/pointer_moves.h"

#include "base/json/body.h"

namespace sorvani {

json::ReadResult<Pointer> read_pointer_body(std::string_view bytes) {
  return json::read_json_body<Pointer>(bytes);
}

json::ReadResult<std::vector<TakeMove>> read_take_moves_body(std::string_view bytes) {
  return json::read_json_body<std::vector<TakeMove>>(bytes);
}

}  // namespace sorvani
