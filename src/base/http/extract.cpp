/*
 * Tells whether a request's Content-Type names JSON, and builds the plain-text replies for bodies
 * and query strings that cannot be used. The header's extract_json_body() checks the type first,
 * then runs the reader and turns its error into a reply with json_refusal(). The router makes the
 * same type check before the body is read.
 */
#include "base/http/extract.h"

namespace sorvani::http {
namespace {

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool ends_with_ignore_case(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         equals_ignore_case(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace

bool has_json_content_type(const Headers& headers) {
  const auto value = headers.get("Content-Type");
  if (!value) return false;
  // Without parameters find() gives npos and substr() keeps the whole value. "Application/JSON ;
  // charset=utf-8" becomes "Application/JSON".
  const std::string_view media = trim_ows(value->substr(0, value->find(';')));
  const std::size_t slash = media.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view type = media.substr(0, slash);
  const std::string_view subtype = media.substr(slash + 1);
  if (!equals_ignore_case(type, "application")) return false;
  // "application/problem+json" passes; "application/+json" does not, as a bare suffix is just 5
  // characters long.
  return equals_ignore_case(subtype, "json") ||
         (subtype.size() > 5 && ends_with_ignore_case(subtype, "+json"));
}

Response unsupported_media_type() {
  return text_reply(415, std::string(kExpectedJson));
}

Response body_too_large() {
  return text_reply(413, std::string(kBufferFailed) +
                             std::string(kLengthLimitExceeded));
}

Response body_unreadable(std::string_view cause) {
  return text_reply(400, std::string(kBufferFailed) + std::string(cause));
}

Response json_refusal(const json::ReadError& error) {
  // 422 is for a body that parsed but does not fit the record; text that is no JSON gets 400
  // below.
  if (error.category == json::ErrorCategory::Data) {
    return text_reply(422, std::string(kJsonData) + error.text());
  }
  // A value no request may carry, whatever the record (a NUL in a path).
  if (error.category == json::ErrorCategory::Refused) {
    return text_reply(400, std::string(kJsonData) + error.text());
  }
  return text_reply(400, std::string(kJsonSyntax) + error.text());
}

Response query_refusal(const json::ReadError& error) {
  return text_reply(400, std::string(kQueryRefused) + error.text());
}

}  // namespace sorvani::http
