#pragma once
// Writing a value tree with every object's keys in byte order, whatever
// order an object read as written remembers: for replies whose objects are
// all in byte order.

#include "base/json/value.h"
#include "base/json/writer.h"

namespace sorvani::json {

void write_value_in_byte_order(Writer& writer, const Value& value);

}  // namespace sorvani::json
