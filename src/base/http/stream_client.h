#pragma once
// The HTTP/1.1 client over one byte stream of any kind (a peer stream): one
// request written, its reply read whole under a ceiling. What failed is told
// apart, so the caller can word each failure its own way.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/http/message.h"

namespace sorvani::http {

class ByteStream;

struct StreamRequest {
  Method method = Method::Get;
  std::string target;           // origin form: "/peer/clock?x=1"
  std::vector<Header> headers;  // sent in this order, before Content-Length
  std::optional<std::string> body;
};

enum class StreamFailure : std::uint8_t {
  none,
  unusable,   // the request cannot be written (a bad target or header value)
  no_answer,  // it could not be sent, or no whole reply head came back
  broke_off,  // the reply's body ended early or the stream failed under it
  too_large,  // the reply's body is longer than the ceiling
};

struct StreamReply {
  StreamFailure failure = StreamFailure::none;
  std::string error;  // one line saying why, when failed
  int status = 0;
  std::string body;

  bool ok() const { return failure == StreamFailure::none; }
};

// A request target in origin form ("/path?query") with nothing that could
// end the request line early, and a header value with no line break or
// other control character: what a request may carry without splitting.
bool is_origin_target(std::string_view target);
bool is_field_value(std::string_view value);

// Writes `request` on `stream`: its head, then its body. Fails with
// `unusable` or `no_answer` (the stream is then closed).
boost::asio::awaitable<StreamReply> send_request_on_stream(ByteStream& stream,
                                                           const StreamRequest& request);

// Writes `request` on `stream` and reads the reply: its status and its whole
// body, which may hold at most `reply_ceiling` bytes. Finishes the stream's
// send side once the reply is in; closes the stream on a failure.
boost::asio::awaitable<StreamReply> exchange_on_stream(ByteStream& stream,
                                                       const StreamRequest& request,
                                                       std::size_t reply_ceiling);

}  // namespace sorvani::http
