#pragma once
// Requests of a guest studio to its master: by endpoint id over the peer
// transport, or straight to a tailnet or loopback address over plain HTTP
// through the one HTTP client. Either way the caller gets the reply's
// status and its body read as one JSON value.

#include <memory>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "base/error/error.h"
#include "base/json/value.h"
#include "lunvik/peer/exchange.h"

namespace sorvani::peer {

struct PeerAnswer {
  std::uint16_t status = 0;
  json::Value value;  // null when the body is empty or not one JSON document
};

// The master as the guest holds it: its endpoint id, or a socket address
// in its standard text form ("100.64.0.1:7790", "[fd7a:115c:a1e0::5]:7790").
using MasterAddress = std::string;
using MasterTarget = std::variant<p2p::PeerId, MasterAddress>;

// One request under the call's limit as a whole. The status is not judged:
// 401, 404 and 500 come back like 200.
boost::asio::awaitable<Result<PeerAnswer>> send_to_master(std::shared_ptr<MasterLinks> links,
                                                          MasterTarget master, PeerCall call);

// The body as one JSON document with nothing but white space around it;
// null otherwise.
json::Value answer_value(std::string_view body);

}  // namespace sorvani::peer
