#pragma once
// A reply taken piece by piece over one byte stream (a file downloaded from
// another studio): the request written, the reply's head awaited within a
// limit, then each piece of its body handed on as it arrives, each within a
// limit of the one before. Nothing of the body is held beyond one piece.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/http/stream_client.h"

namespace sorvani::http {

class ByteStream;

struct StreamFetch {
  std::chrono::milliseconds head_limit{60000};
  std::chrono::milliseconds piece_limit{60000};
  // Told the status once the head is in; false stops the fetch there.
  std::function<bool(int status)> on_head;
  // Each piece of the body in order; false stops the fetch.
  std::function<bool(std::string_view piece)> on_piece;
};

enum class FetchFailure : std::uint8_t {
  none,
  unusable,      // the request cannot be written
  no_answer,     // it could not be sent, or the head could not be read
  head_timeout,  // no whole head within head_limit
  stalled,       // no piece of the body within piece_limit
  broke_off,     // the body ended early or the stream failed under it
  stopped,       // a callback said stop
};

struct FetchOutcome {
  FetchFailure failure = FetchFailure::none;
  std::string error;  // the stream's or parser's one line, when failed
  int status = 0;     // once the head is in

  bool ok() const { return failure == FetchFailure::none; }
};

// Finishes the stream's send side when the body is complete; closes the
// stream on every failure.
boost::asio::awaitable<FetchOutcome> fetch_on_stream(ByteStream& stream,
                                                     const StreamRequest& request,
                                                     const StreamFetch& fetch);

}  // namespace sorvani::http
