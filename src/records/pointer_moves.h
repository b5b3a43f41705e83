#pragma once
// Two small records that reach the studio only inside request bodies: what
// the producer points at in the song when asking which part of the project
// a phrase means, and one move of the XY pad during a take. The readers
// carry the values; ranges and meanings are the routes' to check.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json/record.h"

namespace sorvani {

// Every member may be left out: {} and [] point at nothing.
struct Pointer {
  std::optional<double> start;  // seconds from the start of the song
  std::optional<double> end;
  std::vector<std::string> tracks;    // track ids
  std::vector<std::string> entities;  // tag-graph entity ids
};

struct TakeMove {
  double p = 0.0;      // seconds within the looped take
  double x = 0.0;      // pad position, 0 to 1
  double y = 0.0;
  double touch = 0.0;  // 1 while touched, 0 once released
  std::int32_t program = 0;  // index into the pad programs
};

// The readers of a request body's "pointer" and "moves" values, for a body
// that holds that value alone. A body record embedding a Pointer or a list
// of TakeMove reads them through the same descriptors, and its errors then
// carry the full path ("moves[3].touch: ...").
json::ReadResult<Pointer> read_pointer_body(std::string_view bytes);
json::ReadResult<std::vector<TakeMove>> read_take_moves_body(std::string_view bytes);

}  // namespace sorvani

namespace sorvani::json {

template <>
struct Record<Pointer> {
  static constexpr std::string_view name = "Pointer";
  static constexpr auto fields = Fields{
      field("start", &Pointer::start, defaulted),
      field("end", &Pointer::end, defaulted),
      field("tracks", &Pointer::tracks, defaulted),
      field("entities", &Pointer::entities, defaulted),
  };
};

template <>
struct Record<TakeMove> {
  static constexpr std::string_view name = "TakeMove";
  static constexpr auto fields = Fields{
      field("p", &TakeMove::p),
      field("x", &TakeMove::x),
      field("y", &TakeMove::y),
      field("touch", &TakeMove::touch),
      field("program", &TakeMove::program),
  };
};

}  // namespace sorvani::json
