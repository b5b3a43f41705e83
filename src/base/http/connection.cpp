// One connection's requests: reading each head and body within the time
// limits, dispatching it to the router and writing the reply.

#include <array>
#include <string>
#include <utility>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include "base/http/server_internal.h"

namespace sorvani::http::detail {
namespace {

constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// After a reply that left a body unread, the rest is read and dropped for a
// while before closing, so the client is not cut off by a reset before it
// has read the reply.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;

Request to_request(const BeastRequest& in) {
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

net::awaitable<Response> run_handler(const Endpoint& endpoint, Request& request) {
  try {
    co_return co_await endpoint.handler(request);
  } catch (const std::exception& e) {
    co_return text_reply(500, std::string("the handler failed: ") + e.what());
  } catch (...) {
    co_return text_reply(500, "the handler failed");
  }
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

// Waits for the first byte of the next request: an idle connection, the
// first to be closed when the server is full. False when none came.
net::awaitable<bool> await_request(ServerShared& server, Connection& c,
                                   beast::flat_buffer& buffer, Clock::duration limit) {
  if (buffer.size() > 0) co_return true;  // pipelined: already here
  arm(c, limit);
  c.idle = true;
  server.connections.set_idle(c.id, true);
  const beast::error_code ec = co_await read_some(c, buffer);
  c.idle = false;
  server.connections.set_idle(c.id, false);
  co_return !ec && buffer.size() > 0;
}

// Reads and drops what the client still sends, for a bounded time and
// amount, then closes.
net::awaitable<void> linger_and_close(Connection& c) {
  beast::error_code ignored;
  c.socket.shutdown(tcp::socket::shutdown_send, ignored);
  arm(c, kLingerTime);
  std::array<char, 16384> sink;
  std::size_t total = 0;
  while (total < kLingerBytes) {
    auto [ec, n] = co_await c.socket.async_read_some(net::buffer(sink), kTuple);
    if (ec) break;
    total += n;
  }
  c.socket.close(ignored);
}

}  // namespace

net::awaitable<void> serve_connection(ServerShared& server, std::shared_ptr<Connection> c) {
  beast::flat_buffer buffer;
  c->close_now = close_socket(c.get());
  bool linger = false;
  // A new connection starts its first request within the head limit; a
  // kept-alive one waits for the next within the keep-alive limit.
  Clock::duration wait_limit = server.options.head_timeout;
  while (!c->stopping) {
    c->busy = false;
    if (!co_await await_request(server, *c, buffer, wait_limit)) break;
    wait_limit = server.options.keep_alive_timeout;

    Parser parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // each route's ceiling is set below
    arm(*c, server.options.head_timeout);
    if (auto ec = co_await read_message(*c, buffer, parser, false); ec) {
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
    const Dispatch dispatch = server.router->dispatch(request);
    request.params = dispatch.params;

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
      parser.body_limit(dispatch.body_limit);
      const beast::error_code ec = co_await read_message(*c, buffer, parser, true);
      disarm(*c);
      if (c->timed_out) break;  // the client stalled: nobody to answer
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
    const bool keep_alive =
        parser.get().keep_alive() && !response.close && !body_left && !c->stopping;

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
    beast::error_code ignored;
    c->socket.shutdown(tcp::socket::shutdown_send, ignored);
    c->socket.close(ignored);
  }
}

}  // namespace sorvani::http::detail
