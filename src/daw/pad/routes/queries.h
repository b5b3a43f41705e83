#pragma once
// The query of the pad print route.

#include <cstdint>
#include <string>
#include <tuple>

#include "base/json/record.h"

namespace sorvani::pad {

struct PrintQuery {
  std::string track;
  std::uint64_t start = 0;
  std::string note;  // empty when absent
};

}  // namespace sorvani::pad

namespace sorvani::json {

template <>
struct Record<pad::PrintQuery> {
  static constexpr std::string_view name = "PrintQuery";
  static constexpr auto fields = std::tuple{
      field("track", &pad::PrintQuery::track),
      field("start", &pad::PrintQuery::start),
      field("note", &pad::PrintQuery::note, defaulted),
  };
};

}  // namespace sorvani::json
