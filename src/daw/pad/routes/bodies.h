#pragma once
// The request bodies of the keltra print and pad take routes.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/json/record.h"
#include "records/pointer_moves.h"

namespace sorvani::pad {

struct KeltraPrintRequest {
  std::string path;  // the program file, relative to the project folder
  std::optional<std::string> construct;
};

struct TakeRequest {
  std::string track;
  std::uint32_t from_bar = 0;
  std::uint32_t to_bar = 0;
  std::vector<TakeMove> moves;
};

}  // namespace sorvani::pad

namespace sorvani::json {

template <>
struct Record<pad::KeltraPrintRequest> {
  static constexpr std::string_view name = "KeltraPrintRequest";
  static constexpr auto fields = Fields{
      field("path", &pad::KeltraPrintRequest::path, file_path),
      field("construct", &pad::KeltraPrintRequest::construct, defaulted),
  };
};

template <>
struct Record<pad::TakeRequest> {
  static constexpr std::string_view name = "TakeRequest";
  static constexpr auto fields = Fields{
      field("track", &pad::TakeRequest::track),
      field("from_bar", &pad::TakeRequest::from_bar),
      field("to_bar", &pad::TakeRequest::to_bar),
      field("moves", &pad::TakeRequest::moves),
  };
};

}  // namespace sorvani::json
