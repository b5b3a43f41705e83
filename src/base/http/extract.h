#pragma once
// Typed request extractors: the JSON body and the query string read into a
// record by a reader callable, with the fixed plain-text refusals.
//
// A reader is any callable returning json::ReadResult<T>: for bodies it takes
// the body text (std::string_view), for queries the decoded pairs
// (const QueryPairs&).

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/http/message.h"
#include "base/json/read_error.h"

namespace sorvani::http {

inline constexpr std::string_view kExpectedJson =
    "Expected request with `Content-Type: application/json`";
inline constexpr std::string_view kBufferFailed =
    "Failed to buffer the request body: ";
inline constexpr std::string_view kLengthLimitExceeded =
    "length limit exceeded";
inline constexpr std::string_view kJsonSyntax =
    "Failed to parse the request body as JSON: ";
inline constexpr std::string_view kJsonData =
    "Failed to deserialize the JSON body into the target type: ";
inline constexpr std::string_view kQueryRefused =
    "Failed to deserialize query string: ";

// Content-Type names "application/json" or "application/<x>+json", with or
// without parameters, in any letter case.
bool has_json_content_type(const Headers& headers);

// The refusals of the body rules, as plain-text replies.
Response unsupported_media_type();
Response body_too_large();
Response body_unreadable(std::string_view cause);
Response json_refusal(const json::ReadError& error);
Response query_refusal(const json::ReadError& error);

// A value, or the reply that refuses the request.
template <class T>
class Extracted {
 public:
  Extracted(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Extracted(Response refusal)
      : state_(std::in_place_index<1>, std::move(refusal)) {}

  bool ok() const { return state_.index() == 0; }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  Response&& refusal() && { return std::get<1>(std::move(state_)); }
  const Response& refusal() const& { return std::get<1>(state_); }

 private:
  std::variant<T, Response> state_;
};

template <class T, class Reader>
Extracted<T> extract_json_body(const Request& request, Reader&& reader) {
  if (!has_json_content_type(request.headers)) return unsupported_media_type();
  json::ReadResult<T> read = reader(std::string_view(request.body));
  if (!read.ok()) return json_refusal(read.error());
  return std::move(read).value();
}

template <class T, class Reader>
Extracted<T> extract_query(const Request& request, Reader&& reader) {
  json::ReadResult<T> read = reader(static_cast<const QueryPairs&>(request.query));
  if (!read.ok()) return query_refusal(read.error());
  return std::move(read).value();
}

}  // namespace sorvani::http
