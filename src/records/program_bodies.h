#pragma once
// The bodies of the kernel's program routes: a program text and the
// language it is written in (check and run), and what the compose route is
// asked and answers.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json/record.h"
#include "records/check_report.h"

namespace sorvani {

struct SourceRequest {
  std::string language;  // exactly "keltra" is keltra; any other word, dornet
  std::string source;
};

// Both keys are required (a missing `language` is named first), unknown
// keys are skipped and a key given twice is refused.
json::ReadResult<SourceRequest> read_source_request_body(std::string_view bytes);

struct ComposeRequest {
  std::string language;  // exactly "keltra" asks for keltra; any other word, dornet
  std::string request;   // the producer's words, used as they are
};

// Both keys are required, `language` named first when both are missing.
json::ReadResult<ComposeRequest> read_compose_request_body(std::string_view bytes);

struct ComposeReply {
  std::string source;
  CheckReport check;
  std::optional<std::string> note;  // only with a skeleton; left out otherwise
};

}  // namespace sorvani

namespace sorvani::json {

template <>
struct Record<SourceRequest> {
  static constexpr std::string_view name = "SourceRequest";
  static constexpr auto fields = Fields{
      field("language", &SourceRequest::language),
      field("source", &SourceRequest::source),
  };
};

template <>
struct Record<ComposeRequest> {
  static constexpr std::string_view name = "ComposeRequest";
  static constexpr auto fields = Fields{
      field("language", &ComposeRequest::language),
      field("request", &ComposeRequest::request),
  };
};

template <>
struct Record<ComposeReply> {
  static constexpr std::string_view name = "ComposeReply";
  static constexpr auto fields = Fields{
      field("source", &ComposeReply::source),
      field("check", &ComposeReply::check),
      field("note", &ComposeReply::note, defaulted | skip_empty),
  };
};

}  // namespace sorvani::json
