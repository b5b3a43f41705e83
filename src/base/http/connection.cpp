// One connection's requests: reading each head and body within the time
// limits, dispatching it to the router and writing the reply.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>

#include "base/fs/fs.h"
#include "base/http/request_head.h"
#include "base/http/server_internal.h"

namespace sorvani::http::detail {
namespace {

// After a reply that left a body unread, the rest is read and dropped for a
// while before closing, so the client is not cut off by a reset before it
// has read the reply.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;

// The header in which a handler learns who sent the request: the client's
// IP address, or what the stream tells of its other end. A client's own
// header of that name is dropped first, so handlers can rely on it for
// limits per sender (never for trust).
constexpr std::string_view kRemoteHeader = "x-sorvani-remote";

// The client's IP address, or what the stream tells.
std::string remote_of(const Connection& c) {
  if (c.stream) return c.stream->remote();
  boost::system::error_code ec;
  const auto endpoint = c.socket.remote_endpoint(ec);
  return ec ? std::string() : endpoint.address().to_string();
}

// The sender's address in kRemoteHeader, in place of any the client sent.
void set_remote_header(Request& request, std::string remote) {
  request.headers.remove(kRemoteHeader);
  if (!remote.empty()) request.headers.add(std::string(kRemoteHeader), std::move(remote));
}

net::awaitable<Response> run_handler(const Endpoint& endpoint, Request& request) {
  try {
    co_return co_await endpoint.handler(request);
  } catch (const std::exception& e) {
    co_return text_reply(500, std::string("the handler failed: ") + e.what());
  } catch (...) {
    co_return text_reply(500, "the handler failed");
  }
}

// Nothing reads the connection while a handler runs, so a client that
// leaves meanwhile is noticed only by this watch: it marks the request's
// presence, and work done for that client alone can stop. Bytes the client
// sends meanwhile (a pipelined request) end the watch, left in place for
// the next read; so does the handler's end.
struct PresenceWatch {
  bool active = true;  // on the connection's strand only
};

// Whether the socket, readable now, tells of a client that has gone: the
// end of its stream or an error, rather than bytes waiting.
enum class Peeked { gone, bytes, nothing };

Peeked peek(tcp::socket& socket) {
  char byte = 0;
  const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return Peeked::bytes;
  if (n == 0) return Peeked::gone;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Peeked::nothing : Peeked::gone;
}

net::awaitable<void> watch_presence(std::shared_ptr<Connection> c,
                                    std::shared_ptr<PresenceWatch> watch,
                                    std::shared_ptr<ClientPresence> presence) {
  while (watch->active) {
    auto [ec] = co_await c->socket.async_wait(tcp::socket::wait_read, kTuple);
    if (ec || !watch->active) co_return;
    switch (peek(c->socket)) {
      case Peeked::gone: presence->mark_gone(); co_return;
      case Peeked::bytes: co_return;
      case Peeked::nothing: break;
    }
  }
}

// Runs the handler with the watch beside it (a peer stream has no socket
// of its own to watch).
net::awaitable<Response> run_watched(const std::shared_ptr<Connection>& c,
                                     const Endpoint& endpoint, Request& request) {
  if (c->stream) co_return co_await run_handler(endpoint, request);
  auto watch = std::make_shared<PresenceWatch>();
  net::co_spawn(c->socket.get_executor(), watch_presence(c, watch, request.presence),
                net::detached);
  Response response = co_await run_handler(endpoint, request);
  watch->active = false;
  beast::error_code ignored;
  c->socket.cancel(ignored);  // the watch's wait is the socket's only one now
  co_return response;
}

// Writes a reply whose body is in memory (its own, or bytes the program
// carries). A reply to HEAD keeps GET's
// headers, Content-Length included, and drops the body.
net::awaitable<bool> send_reply(Connection& c, Response res, unsigned version, bool keep_alive,
                                bool head) {
  bhttp::response<bhttp::string_body> out;
  out.version(version);
  out.result(static_cast<unsigned>(res.status));
  for (const auto& h : res.headers.fields()) out.insert(h.name, h.value);
  if (!res.static_body) out.body() = std::move(res.body);
  out.keep_alive(keep_alive);
  out.prepare_payload();
  std::string_view body = out.body();
  if (res.static_body) {
    body = *res.static_body;
    out.content_length(body.size());
  }
  if (head) body = {};
  const std::string head_text = head_bytes(out.base());
  std::vector<net::const_buffer> buffers{net::buffer(head_text), net::buffer(body.data(), body.size())};
  co_return co_await write_all(c, std::move(buffers));
}

// Feeds `parser` from `buffer`, reading more as needed, until the head (or,
// with `whole`, the whole message) is in. Errors as Beast's own reads give
// them: end_of_stream when the client closed before a new message began.
net::awaitable<beast::error_code> read_message(Connection& c, beast::flat_buffer& buffer,
                                               Parser& parser, bool whole) {
  parser.eager(whole);
  for (;;) {
    if (whole ? parser.is_done() : parser.is_header_done()) co_return beast::error_code{};
    beast::error_code ec;
    if (buffer.size() > 0) {
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (!ec) continue;
      if (ec != bhttp::error::need_more) co_return ec;
    }
    // The body arrives within the idle limit of each piece; the head keeps
    // the deadline it was given as a whole.
    if (whole) arm(c, c.options.body_idle_timeout);
    beast::error_code read_ec = co_await read_some(c, buffer);
    if (read_ec == net::error::eof) {
      if (!parser.got_some()) co_return bhttp::error::end_of_stream;
      parser.put_eof(ec);
      if (ec) co_return ec;
      continue;
    }
    if (read_ec) co_return read_ec;
  }
}

// A spooled body: the file it goes into, and what became of the reading.
struct Spooled {
  beast::error_code ec;
  std::string write_error;  // the disk refused a piece
  bool done = false;        // the whole body was read
};

// Creates an empty file of the caller's own in `folder`, made when missing
// (beneath the studio's home, without links).
Result<fs::NewFile> create_spool_file(const std::string& folder) {
  return fs::create_unique_file(folder, "upload-");
}

bool write_piece(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads the body after `head` piece by piece into `fd`, under `limit`
// bytes, so that no more than one piece is ever held.
net::awaitable<Spooled> spool_body(Connection& c, beast::flat_buffer& buffer, Parser& head,
                                   std::uint64_t limit, int fd) {
  bhttp::request_parser<bhttp::buffer_body> parser(std::move(head));
  parser.body_limit(limit);
  parser.eager(true);
  std::array<char, 64 * 1024> piece;
  Spooled out;
  for (;;) {
    if (parser.is_done()) {
      out.done = true;
      co_return out;
    }
    if (buffer.size() > 0) {
      auto& body = parser.get().body();
      body.data = piece.data();
      body.size = piece.size();
      beast::error_code ec;
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      const std::size_t filled = piece.size() - parser.get().body().size;
      if (filled > 0 && !write_piece(fd, piece.data(), filled)) {
        out.write_error = std::strerror(errno);
        co_return out;
      }
      if (ec == bhttp::error::need_buffer) continue;
      if (!ec) continue;
      if (ec != bhttp::error::need_more) {
        out.ec = ec;
        co_return out;
      }
    }
    arm(c, c.options.body_idle_timeout);
    beast::error_code read_ec = co_await read_some(c, buffer);
    if (read_ec == net::error::eof) {
      beast::error_code ec;
      parser.put_eof(ec);
      if (ec) {
        out.ec = ec;
        co_return out;
      }
      continue;
    }
    if (read_ec) {
      out.ec = read_ec;
      co_return out;
    }
  }
}

// The body of a spooling endpoint read into a new file of its folder; the
// reply when that failed.
net::awaitable<std::optional<Response>> spool_request_body(Connection& c,
                                                           beast::flat_buffer& buffer,
                                                           Parser& parser, const Dispatch& dispatch,
                                                           Request& request, bool& done) {
  Result<fs::NewFile> spool = create_spool_file(dispatch.endpoint->spool_folder);
  if (!spool) {
    co_return text_reply(500, "Failed to buffer the request body: " + spool.error().message);
  }
  std::string path = spool->path.string();
  Spooled spooled = co_await spool_body(c, buffer, parser, dispatch.body_limit, spool->file.fd());
  spool->file = fs::Descriptor();
  done = spooled.done;
  if (spooled.done) {
    request.body_file = std::move(path);
    co_return std::nullopt;
  }
  (void)fs::remove_file(path);
  if (!spooled.write_error.empty()) {
    Response refused =
        text_reply(500, "Failed to buffer the request body: " + spooled.write_error);
    refused.close = true;
    co_return refused;
  }
  if (spooled.ec == bhttp::error::body_limit) co_return body_too_large();
  Response refused = body_unreadable(spooled.ec.message());
  refused.close = true;
  co_return refused;
}

// Waits for the first byte of the next request: an idle connection, which
// a newcomer beyond the cap may close. False when none came. From then on
// the head is unfinished, and the slowest such is the first to be closed
// when the server is full.
net::awaitable<bool> await_request(ServerShared& server, Connection& c,
                                   beast::flat_buffer& buffer, Clock::duration limit) {
  if (buffer.size() == 0) {  // not pipelined, already here
    arm(c, limit);
    c.idle = true;
    server.connections.set_state(c.id, ConnectionTable::State::idle);
    const beast::error_code ec = co_await read_some(c, buffer);
    c.idle = false;
    if (ec || buffer.size() == 0) co_return false;
  }
  c.in_head = true;
  server.connections.set_state(c.id, ConnectionTable::State::head);
  co_return true;
}

// The head is whole (or the connection ends): no newcomer may close it now.
void head_finished(ServerShared& server, Connection& c) {
  c.in_head = false;
  server.connections.set_state(c.id, ConnectionTable::State::busy);
}

// While the body is read, before its handler has it, the request is only
// part way sent: a newcomer beyond the cap may close it when nothing
// slower or idle is left to close.
void body_begins(ServerShared& server, Connection& c) {
  c.in_body = true;
  server.connections.set_state(c.id, ConnectionTable::State::body);
}

void body_finished(ServerShared& server, Connection& c) {
  c.in_body = false;
  server.connections.set_state(c.id, ConnectionTable::State::busy);
}

// Reads and drops what the client still sends, for a bounded time and
// amount, then closes.
net::awaitable<void> linger_and_close(Connection& c) {
  finish_sending(c);
  arm(c, kLingerTime);
  std::array<char, 16384> sink;
  std::size_t total = 0;
  while (total < kLingerBytes) {
    auto [ec, n] = co_await read_into(c, net::buffer(sink));
    if (ec) break;
    total += n;
  }
  close_transport(c);
}

}  // namespace

net::awaitable<void> serve_connection(ServerShared& server, std::shared_ptr<Connection> c) {
  beast::flat_buffer buffer;
  c->close_now = close_socket(c.get());
  bool linger = false;
  // A new connection's first head is whole within the head limit of the
  // connection's start, however long it waited for the first byte; a
  // kept-alive one waits for the next within the keep-alive limit, and
  // that head then has the head limit of its own.
  Clock::duration wait_limit = server.options.head_timeout;
  bool first = true;
  while (!c->stopping) {
    c->busy = false;
    if (!co_await await_request(server, *c, buffer, wait_limit)) break;
    wait_limit = server.options.keep_alive_timeout;

    Parser parser;
    parser.header_limit(server.options.max_head_bytes);
    parser.body_limit(boost::none);  // each route's ceiling is set below
    if (!first) arm(*c, server.options.head_timeout);
    first = false;
    const beast::error_code head_ec = co_await read_message(*c, buffer, parser, false);
    head_finished(server, *c);
    if (auto ec = head_ec; ec) {
      if (ec != bhttp::error::end_of_stream && ec != net::error::operation_aborted &&
          !c->timed_out && buffer.size() > 0) {
        co_await send_reply(*c, text_reply(400, "bad request: " + ec.message()), 11, false,
                            false);
        linger = true;
      }
      break;
    }
    disarm(*c);
    c->busy = true;

    Request request = to_request(parser.get());
    set_remote_header(request, remote_of(*c));
    const Dispatch dispatch = server.router->dispatch(request);
    request.params = dispatch.params;
    // A spooled body moves the parser away: what the reply needs of the
    // head is taken now.
    const unsigned version = parser.get().version();
    const bool wants_keep_alive = parser.get().keep_alive();
    bool body_done = parser.is_done();

    Response response;
    if (dispatch.reply) {
      response = *dispatch.reply;
    } else if (auto refusal = dispatch.refusal_before_body(request)) {
      response = std::move(*refusal);
    } else if (parser.content_length() && *parser.content_length() > dispatch.body_limit) {
      response = body_too_large();
    } else {
      if (!parser.is_done() &&
          beast::iequals(parser.get()[bhttp::field::expect], "100-continue")) {
        const bhttp::response<bhttp::empty_body> go_on{bhttp::status::continue_, 11};
        const std::string go_on_text = head_bytes(go_on.base());
        std::vector<net::const_buffer> buffers{net::buffer(go_on_text)};
        co_await write_all(*c, std::move(buffers));
      }
      if (!dispatch.endpoint->spool_folder.empty()) {
        body_begins(server, *c);
        std::optional<Response> refused =
            co_await spool_request_body(*c, buffer, parser, dispatch, request, body_done);
        body_finished(server, *c);
        disarm(*c);
        if (c->timed_out) {
          if (!request.body_file.empty()) (void)fs::remove_file(request.body_file);
          break;
        }
        if (refused) {
          response = std::move(*refused);
        } else {
          response = co_await run_watched(c, *dispatch.endpoint, request);
          (void)fs::remove_file(request.body_file);  // unless the handler took it
        }
        response = dispatch.finish(std::move(response));
        const bool keep = wants_keep_alive && !response.close && body_done && !c->stopping;
        if (!co_await send_reply(*c, std::move(response), version, keep,
                                 request.method == Method::Head)) {
          break;
        }
        if (!keep) {
          linger = !body_done;
          break;
        }
        continue;
      }
      parser.body_limit(dispatch.body_limit);
      body_begins(server, *c);
      const beast::error_code ec = co_await read_message(*c, buffer, parser, true);
      body_finished(server, *c);
      disarm(*c);
      body_done = parser.is_done();
      if (c->timed_out) break;  // the client stalled: nobody to answer
      if (ec == bhttp::error::body_limit) {
        response = body_too_large();
      } else if (ec) {
        response = body_unreadable(ec.message());
        response.close = true;
      } else {
        request.body = std::move(parser.get().body());
        response = co_await run_watched(c, *dispatch.endpoint, request);
      }
    }
    response = dispatch.finish(std::move(response));

    const bool body_left = !body_done;
    bool keep_alive = wants_keep_alive && !response.close && !body_left && !c->stopping;

    if (response.websocket && response.status == 101) {
      if (!c->stream) {
        co_await take_over(*c, parser.release(), std::move(response));
        co_return;
      }
      // A WebSocket takes a TCP socket over; a stream of another kind is
      // served plain HTTP only.
      response = text_reply(501, "WebSocket is not served over this connection");
      keep_alive = false;
    }
    if (response.sse) {
      const bool stayed = co_await stream_events(*c, std::move(response), version);
      c->close_now = close_socket(c.get());
      if (!stayed || !keep_alive) break;
      continue;
    }

    const bool head = request.method == Method::Head;
    bool sent;
    if (response.file) {
      sent = co_await send_file(*c, std::move(response), version, keep_alive, head);
    } else {
      sent = co_await send_reply(*c, std::move(response), version, keep_alive, head);
    }
    if (!sent) break;
    if (!keep_alive) {
      linger = body_left;
      break;
    }
  }
  if (linger && !c->timed_out) {
    co_await linger_and_close(*c);
  } else {
    finish_sending(*c);
    close_transport(*c);
  }
}

}  // namespace sorvani::http::detail
