#include "base/http/server.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include "base/http/streams_internal.h"

namespace sorvani::http {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using Parser = bhttp::request_parser<bhttp::string_body>;

constexpr auto kTuple = net::as_tuple(net::use_awaitable);
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// After a reply that left a body unread, the rest is read and dropped for a
// while before closing, so the client is not cut off by a reset before it
// has read the reply.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(50);
// A file body goes out in pieces of this size: large enough for few
// system calls, small enough that a connection holds little memory.
constexpr std::size_t kFilePiece = 256 * 1024;

struct Connection {
  explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}

  beast::tcp_stream stream;
  // Everything below is touched on the connection's strand only.
  bool busy = false;      // a request is being handled, to be let finish
  bool stopping = false;  // the server is stopping: no further requests
  // Ends what the connection is waiting on right now.
  std::function<void()> close_now;
};

// Held by the connection itself, so it must not own it.
std::function<void()> close_socket(Connection* c) {
  return [c] {
    beast::error_code ignored;
    c->stream.socket().close(ignored);
  };
}

Request to_request(const bhttp::request<bhttp::string_body>& in) {
  Request r;
  r.method_text = std::string(in.method_string());
  r.method = method_from_name(r.method_text);
  r.target = std::string(in.target());
  const std::size_t q = r.target.find('?');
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

bhttp::response<bhttp::string_body> to_beast(Response res, unsigned version,
                                             bool keep_alive, bool head) {
  bhttp::response<bhttp::string_body> out;
  out.version(version);
  out.result(static_cast<unsigned>(res.status));
  for (auto& h : res.headers.fields()) out.insert(h.name, h.value);
  out.body() = std::move(res.body);
  out.keep_alive(keep_alive);
  out.prepare_payload();
  // A reply to HEAD keeps GET's headers, Content-Length included, and
  // drops the body.
  if (head) out.body().clear();
  return out;
}

net::awaitable<Response> run_handler(const Endpoint& endpoint,
                                     Request& request) {
  try {
    co_return co_await endpoint.handler(request);
  } catch (const std::exception& e) {
    co_return text_reply(500, std::string("the handler failed: ") + e.what());
  } catch (...) {
    co_return text_reply(500, "the handler failed");
  }
}

// Reads and drops what the client still sends, for a bounded time and
// amount, then closes.
net::awaitable<void> linger_and_close(Connection& c) {
  beast::error_code ignored;
  c.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  c.stream.expires_after(kLingerTime);
  std::array<char, 16384> sink;
  std::size_t total = 0;
  while (total < kLingerBytes) {
    auto [ec, n] = co_await c.stream.async_read_some(net::buffer(sink), kTuple);
    if (ec) break;
    total += n;
  }
  c.stream.socket().close(ignored);
}

// Writes the event stream's head and then its events as chunks until the
// producer returns (true) or the client goes (false).
net::awaitable<bool> stream_events(Connection& c, Response res,
                                   unsigned version) {
  auto ex = co_await net::this_coro::executor;
  auto sender = std::make_shared<SseSender::Impl>(ex);
  c.close_now = [&c, sender] {
    sender->channel.close();
    beast::error_code ignored;
    c.stream.socket().close(ignored);
  };
  // A stream has no end of its own: stopping the server ends it.
  c.busy = false;
  if (c.stopping) c.close_now();

  bhttp::response<bhttp::empty_body> head;
  head.version(version);
  head.result(static_cast<unsigned>(res.status));
  for (auto& h : res.headers.fields()) head.insert(h.name, h.value);
  head.chunked(true);
  bhttp::response_serializer<bhttp::empty_body> serializer(head);
  if (auto [ec, n] = co_await bhttp::async_write_header(c.stream, serializer, kTuple); ec) {
    co_return false;
  }

  // The producer; its end is sent as an error code so that the events it
  // queued before are written first.
  net::co_spawn(
      ex,
      [sender, producer = std::move(res.sse->producer)]() -> net::awaitable<void> {
        try {
          co_await producer(SseSender(sender));
        } catch (...) {
          // A failing producer ends its stream like one that returns.
        }
        co_await sender->channel.async_send(
            boost::system::error_code(net::error::eof), std::string(), kTuple);
      },
      net::detached);

  // Keep-alive comments, only in intervals without any event.
  auto timer = std::make_shared<net::steady_timer>(ex);
  auto quiet = std::make_shared<bool>(true);
  net::co_spawn(
      ex,
      [sender, timer, quiet, every = res.sse->keep_alive]() -> net::awaitable<void> {
        while (true) {
          timer->expires_after(every);
          if (auto [ec] = co_await timer->async_wait(kTuple); ec) co_return;
          if (*quiet) sender->channel.try_send(beast::error_code{}, std::string(": keep-alive\n\n"));
          *quiet = true;
        }
      },
      net::detached);

  bool client_stayed = true;
  while (true) {
    auto [ec, text] = co_await sender->channel.async_receive(kTuple);
    if (ec) break;
    *quiet = false;
    auto [wec, n] = co_await net::async_write(
        c.stream, bhttp::make_chunk(net::buffer(text)), kTuple);
    if (wec) {
      client_stayed = false;
      break;
    }
  }
  timer->cancel();
  sender->channel.close();
  if (client_stayed) {
    auto [ec, n] = co_await net::async_write(c.stream, bhttp::make_chunk_last(), kTuple);
    client_stayed = !ec;
  }
  co_return client_stayed;
}

// Up to `size` bytes of `fd` from `offset`; 0 at the end of the file, -1 on
// an error.
ssize_t read_piece(int fd, char* into, std::size_t size, std::uint64_t offset) {
  while (true) {
    const ssize_t n = ::pread(fd, into, size, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Writes the head with the file body's length and then, unless the request
// was HEAD, the bytes as they are read. False when the connection cannot go
// on: the client left, or the file could not be read to the end after the
// head promised its length.
net::awaitable<bool> send_file(Connection& c, Response res, unsigned version,
                               bool keep_alive, bool head) {
  const FileBody file = std::move(*res.file);
  bhttp::response<bhttp::empty_body> out;
  out.version(version);
  out.result(static_cast<unsigned>(res.status));
  for (auto& h : res.headers.fields()) out.insert(h.name, h.value);
  out.keep_alive(keep_alive);
  out.content_length(file.length);
  bhttp::response_serializer<bhttp::empty_body> serializer(out);
  if (auto [ec, n] = co_await bhttp::async_write_header(c.stream, serializer, kTuple); ec) {
    co_return false;
  }
  if (head || file.length == 0) co_return true;
  if (!file.file) co_return false;

  std::vector<char> piece(static_cast<std::size_t>(
      std::min<std::uint64_t>(kFilePiece, file.length)));
  std::uint64_t sent = 0;
  while (sent < file.length) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(piece.size(), file.length - sent));
    const ssize_t got = read_piece(file.file->fd(), piece.data(), want, file.offset + sent);
    // A file that shrank or failed to read: the head is out, so only
    // closing tells the client that the body is incomplete.
    if (got <= 0) co_return false;
    auto [ec, n] = co_await net::async_write(
        c.stream, net::buffer(piece.data(), static_cast<std::size_t>(got)), kTuple);
    if (ec) co_return false;
    sent += static_cast<std::uint64_t>(got);
  }
  co_return true;
}

// Completes the opening handshake with the request and hands the socket to
// the route's session.
net::awaitable<void> take_over(Connection& c, bhttp::request<bhttp::string_body> request,
                               Response res) {
  auto socket = std::make_shared<WebSocket::Impl>(std::move(c.stream));
  c.close_now = [socket] {
    beast::error_code ignored;
    beast::get_lowest_layer(socket->ws).socket().close(ignored);
  };
  c.busy = false;
  if (c.stopping) c.close_now();
  socket->ws.set_option(beast::websocket::stream_base::decorator(
      [headers = res.headers](beast::websocket::response_type& out) {
        for (const auto& h : headers.fields()) {
          if (equals_ignore_case(h.name, "Connection") ||
              equals_ignore_case(h.name, "Upgrade") ||
              equals_ignore_case(h.name, "Sec-WebSocket-Accept")) {
            continue;
          }
          out.insert(h.name, h.value);
        }
      }));
  if (auto [ec] = co_await socket->ws.async_accept(request, kTuple); ec) co_return;
  try {
    co_await res.websocket(WebSocket(socket));
  } catch (...) {
    // The session failed; the socket is closed below all the same.
  }
  co_await WebSocket(socket).close();
}

}  // namespace

bool is_address_in_use(const Error& error) {
  return error.message == kAddressInUse;
}

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  Impl(net::io_context& io_context, std::shared_ptr<const Router> r)
      : io(io_context), router(std::move(r)), acceptor(net::make_strand(io)) {}

  net::io_context& io;
  std::shared_ptr<const Router> router;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;

  std::mutex mutex;
  bool stopping = false;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, std::weak_ptr<Connection>> connections;

  net::awaitable<void> accept_loop();
  net::awaitable<void> serve(std::shared_ptr<Connection> c);
  void stop();
};

net::awaitable<void> Server::Impl::accept_loop() {
  auto self = shared_from_this();
  while (true) {
    auto [ec, socket] = co_await acceptor.async_accept(net::make_strand(io), kTuple);
    if (ec) {
      if (!acceptor.is_open() || ec == net::error::operation_aborted) co_return;
      // Out of file descriptors or the like: wait a little rather than
      // spin on the failing accept.
      net::steady_timer pause(acceptor.get_executor(), kAcceptRetryPause);
      co_await pause.async_wait(kTuple);
      continue;
    }
    auto c = std::make_shared<Connection>(std::move(socket));
    std::uint64_t id;
    {
      std::lock_guard lock(mutex);
      if (stopping) continue;
      id = next_id++;
      connections[id] = c;
    }
    net::co_spawn(c->stream.get_executor(),
                  [self, c, id]() -> net::awaitable<void> {
                    co_await self->serve(c);
                    std::lock_guard lock(self->mutex);
                    self->connections.erase(id);
                  },
                  net::detached);
  }
}

net::awaitable<void> Server::Impl::serve(std::shared_ptr<Connection> c) {
  beast::flat_buffer buffer;
  c->close_now = close_socket(c.get());
  bool linger = false;
  while (!c->stopping) {
    c->busy = false;
    Parser parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // each route's ceiling is set below
    if (auto [ec, n] = co_await bhttp::async_read_header(c->stream, buffer, parser, kTuple); ec) {
      if (ec != bhttp::error::end_of_stream && ec != net::error::operation_aborted &&
          buffer.size() > 0) {
        auto out = to_beast(text_reply(400, "bad request: " + ec.message()), 11, false, false);
        co_await bhttp::async_write(c->stream, out, kTuple);
        linger = true;
      }
      break;
    }
    c->busy = true;

    Request request = to_request(parser.get());
    const Dispatch dispatch = router->dispatch(request);
    request.params = dispatch.params;

    Response response;
    if (dispatch.reply) {
      response = *dispatch.reply;
    } else if (auto refusal = dispatch.refusal_before_body(request)) {
      response = std::move(*refusal);
    } else if (parser.content_length() && *parser.content_length() > dispatch.body_limit) {
      response = body_too_large();
    } else {
      if (!parser.is_done() && beast::iequals(parser.get()[bhttp::field::expect], "100-continue")) {
        bhttp::response<bhttp::empty_body> cont{bhttp::status::continue_, 11};
        co_await bhttp::async_write(c->stream, cont, kTuple);
      }
      parser.body_limit(dispatch.body_limit);
      auto [ec, n] = co_await bhttp::async_read(c->stream, buffer, parser, kTuple);
      if (ec == bhttp::error::body_limit) {
        response = body_too_large();
      } else if (ec) {
        response = body_unreadable(ec.message());
        response.close = true;
      } else {
        request.body = std::move(parser.get().body());
        response = co_await run_handler(*dispatch.endpoint, request);
      }
    }
    response = dispatch.finish(std::move(response));

    const unsigned version = parser.get().version();
    const bool body_left = !parser.is_done();
    const bool keep_alive = parser.get().keep_alive() && !response.close &&
                            !body_left && !c->stopping;

    if (response.websocket && response.status == 101) {
      co_await take_over(*c, parser.release(), std::move(response));
      co_return;
    }
    if (response.sse) {
      const bool stayed = co_await stream_events(*c, std::move(response), version);
      c->close_now = close_socket(c.get());
      if (!stayed || !keep_alive) break;
      continue;
    }

    const bool head = request.method == Method::Head;
    if (response.file) {
      if (!co_await send_file(*c, std::move(response), version, keep_alive, head)) break;
      if (!keep_alive) {
        linger = body_left;
        break;
      }
      continue;
    }

    auto out = to_beast(std::move(response), version, keep_alive, head);
    if (auto [ec, n] = co_await bhttp::async_write(c->stream, out, kTuple); ec) break;
    if (!keep_alive) {
      linger = body_left;
      break;
    }
  }
  if (linger) {
    co_await linger_and_close(*c);
  } else {
    beast::error_code ignored;
    c->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    c->stream.socket().close(ignored);
  }
}

void Server::Impl::stop() {
  net::post(acceptor.get_executor(), [self = shared_from_this()] {
    beast::error_code ignored;
    self->acceptor.close(ignored);
  });
  std::lock_guard lock(mutex);
  stopping = true;
  for (auto& [id, weak] : connections) {
    if (auto c = weak.lock()) {
      net::post(c->stream.get_executor(), [c] {
        c->stopping = true;
        if (!c->busy && c->close_now) c->close_now();
      });
    }
  }
}

Result<std::unique_ptr<Server>> Server::start(net::io_context& io,
                                              std::shared_ptr<const Router> router,
                                              ServerOptions options) {
  if (!router) return fail("no router to serve");
  if (Status s = router->status(); !s.ok()) {
    return Error(s.error()).context("the router cannot be served");
  }
  auto impl = std::make_shared<Impl>(io, std::move(router));
  beast::error_code ec;
  const auto address = net::ip::make_address(options.address, ec);
  if (ec) return fail("bad listening address " + options.address + ": " + ec.message());
  const tcp::endpoint endpoint(address, options.port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (ec == net::error::address_in_use) return fail(std::string(kAddressInUse));
  if (ec) return fail("bind failed: " + ec.message());
  impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen failed: " + ec.message());
  impl->port = impl->acceptor.local_endpoint().port();

  net::co_spawn(impl->acceptor.get_executor(),
                [impl]() { return impl->accept_loop(); }, net::detached);
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

std::uint16_t Server::port() const { return impl_->port; }

void Server::stop() { impl_->stop(); }

}  // namespace sorvani::http
