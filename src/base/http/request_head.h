#pragma once
// The request record made from the head Beast parsed: the method, the
// target with its path and decoded query, and the header fields in order.
// Included by the connection and by the request reader's fuzz target only;
// routes see the record, never a Beast type.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "base/http/message.h"

namespace sorvani::http::detail {

Request to_request(const boost::beast::http::request<boost::beast::http::string_body>& in);

}  // namespace sorvani::http::detail
