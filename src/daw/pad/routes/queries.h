#pragma once
// The queries of the pad print and source routes.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "base/json/record.h"

namespace sorvani::pad {

struct PrintQuery {
  std::string track;
  std::uint64_t start = 0;
  std::string note;  // empty when absent
};

// A span of one track, in session frames [from, to).
struct PadSpanQuery {
  std::string track;
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::optional<std::string> t;  // the pairing token, for audio elements
};

}  // namespace sorvani::pad

namespace sorvani::json {

template <>
struct Record<pad::PrintQuery> {
  static constexpr std::string_view name = "PrintQuery";
  static constexpr auto fields = Fields{
      field("track", &pad::PrintQuery::track),
      field("start", &pad::PrintQuery::start),
      field("note", &pad::PrintQuery::note, defaulted),
  };
};

template <>
struct Record<pad::PadSpanQuery> {
  static constexpr std::string_view name = "PadSpanQuery";
  static constexpr auto fields = Fields{
      field("track", &pad::PadSpanQuery::track),
      field("from", &pad::PadSpanQuery::from),
      field("to", &pad::PadSpanQuery::to),
      field("t", &pad::PadSpanQuery::t, defaulted),
  };
};

}  // namespace sorvani::json
