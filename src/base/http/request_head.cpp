/*
 * Copies the head Beast parsed into a Request that owns its strings, so it does not depend on the
 * parser's message. The body and the path parameters are left empty here.
 */
#include "base/http/request_head.h"

namespace sorvani::http::detail {

Request to_request(const boost::beast::http::request<boost::beast::http::string_body>& in) {
  Request r;
  r.method_text = std::string(in.method_string());
  r.method = method_from_name(r.method_text);
  r.target = std::string(in.target());
  const std::size_t q = r.target.find('?');
  // Without a "?" the whole target is the path.
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) {
    r.query = parse_query(std::string_view(r.target).substr(q + 1));
  }
  for (const auto& field : in) {
    r.headers.add(std::string(field.name_string()), std::string(field.value()));
  }
  r.version = static_cast<int>(in.version());
  return r;
}

}  // namespace sorvani::http::detail
