#pragma once
#include <string>

#include "base/json/read_error.h"

namespace sorvani::json {

// "ok", or the error's text with its position.
template <class T>
std::string outcome(const ReadResult<T>& result) {
  return result.ok() ? "ok" : result.error().text();
}

}  // namespace sorvani::json
