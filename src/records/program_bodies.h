#pragma once
// The body of the kernel's check and run routes: a program text and the
// language it is written in.

#include <string>
#include <string_view>
#include <tuple>

#include "base/json/record.h"

namespace sorvani {

struct SourceRequest {
  std::string language;  // exactly "keltra" is keltra; any other word, dornet
  std::string source;
};

// Both keys are required (a missing `language` is named first), unknown
// keys are skipped and a key given twice is refused.
json::ReadResult<SourceRequest> read_source_request_body(std::string_view bytes);

}  // namespace sorvani

namespace sorvani::json {

template <>
struct Record<SourceRequest> {
  static constexpr std::string_view name = "SourceRequest";
  static constexpr auto fields = std::tuple{
      field("language", &SourceRequest::language),
      field("source", &SourceRequest::source),
  };
};

}  // namespace sorvani::json
