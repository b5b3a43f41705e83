#pragma once
// The HTTP/1.1 server over one byte stream of any kind (a peer stream): the
// same request handling, routing and limits as the loopback server's
// connections, without a listening socket.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/http/router.h"
#include "base/http/server.h"

namespace sorvani::http {

class ByteStream;

// Answers the requests that arrive on `stream` with `router`, one after
// another, until the other side finishes the stream, a limit of `options`
// strikes (a stalled head, an idle keep-alive, a reader that takes nothing)
// or the stream fails; then closes the stream and returns. Runs on the
// calling coroutine's executor, which must be a strand (a task's). The
// listening options (address, port, connection cap) do not apply.
boost::asio::awaitable<void> serve_stream(std::shared_ptr<ByteStream> stream,
                                          std::shared_ptr<const Router> router,
                                          ServerOptions options = {});

}  // namespace sorvani::http
