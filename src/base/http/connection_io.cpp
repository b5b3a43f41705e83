// A connection's deadline and the plain reads and writes every reply uses.

#include <algorithm>
#include <utility>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/fields.hpp>

#include "base/http/read_room.h"
#include "base/http/server_internal.h"

namespace sorvani::http::detail {

Connection::Connection(tcp::socket s, const ServerOptions& limits)
    : socket(std::move(s)), options(limits), watchdog(socket.get_executor()) {
  // A new timer's expiry is the clock's epoch: a wait on it would end at once, and arm() would
  // never find a deadline earlier than it. The far maximum avoids both.
  watchdog.expires_at(Clock::time_point::max());
}

// The socket is built unopened here; with `stream` set, the helpers below use the stream instead.
Connection::Connection(std::shared_ptr<ByteStream> over, const ServerOptions& limits,
                       const net::any_io_executor& executor)
    : socket(executor), stream(std::move(over)), options(limits), watchdog(executor) {
  watchdog.expires_at(Clock::time_point::max());
}

std::function<void()> close_socket(Connection* c) {
  // Holds a plain pointer, so the callback must not run once the connection is destroyed.
  return [c] { close_transport(*c); };
}

net::awaitable<ByteStream::Transfer> read_into(Connection& c, net::mutable_buffer into) {
  if (c.stream) co_return co_await c.stream->read_some(into);
  co_return co_await c.socket.async_read_some(into, kTuple);
}

net::awaitable<ByteStream::Transfer> write_into(Connection& c,
                                                const std::vector<net::const_buffer>& from) {
  if (c.stream) co_return co_await c.stream->write_some(from);
  co_return co_await c.socket.async_write_some(from, kTuple);
}

void finish_sending(Connection& c) {
  if (c.stream) {
    c.stream->finish_sending();
    return;
  }
  // Ends the sending side only; the socket can still be read. An error is dropped, since the peer
  // may have gone already.
  beast::error_code ignored;
  c.socket.shutdown(tcp::socket::shutdown_send, ignored);
}

void close_transport(Connection& c) {
  if (c.stream) {
    c.stream->close();
    return;
  }
  beast::error_code ignored;
  c.socket.close(ignored);
}

// The timer sleeps until the nearest deadline it knows of. A later deadline
// is only written down (the timer wakes early, sees it and sleeps on); an
// earlier one wakes it at once.
net::awaitable<void> watch_deadline(std::shared_ptr<Connection> c) {
  // The shared pointer keeps the connection alive until this loop ends, by a timeout or by
  // stop_watchdog().
  while (c->watching) {
    co_await c->watchdog.async_wait(kTuple);
    if (!c->watching) break;
    if (Clock::now() >= c->deadline) {
      c->timed_out = true;
      c->watching = false;
      if (c->close_now) c->close_now();
      break;
    }
    // Armed for 30 s at second 0 and again at second 10, the timer wakes at 30, finds the deadline
    // at 40 and sleeps until then.
    c->watchdog.expires_at(c->deadline);
  }
}

void arm(Connection& c, Clock::duration limit) {
  c.deadline = Clock::now() + limit;
  // Moving the expiry cancels the pending wait, which wakes the loop to set the timer anew.
  if (c.watching && c.deadline < c.watchdog.expiry()) c.watchdog.expires_at(c.deadline);
}

void disarm(Connection& c) { c.deadline = Clock::time_point::max(); }

void stop_watchdog(Connection& c) {
  // The flag must be down when the cancelled wait resumes, or the loop would go back to sleep.
  c.watching = false;
  c.watchdog.cancel();
}

net::awaitable<beast::error_code> read_some(Connection& c, beast::flat_buffer& buffer) {
  auto [ec, n] = co_await read_into(c, buffer.prepare(read_room(buffer)));
  buffer.commit(n);
  co_return ec;
}

// The caller keeps the memory behind `buffers` alive until this returns. On false, part of it may
// be out already.
net::awaitable<bool> write_all(Connection& c, std::vector<net::const_buffer> buffers) {
  std::size_t first = 0;
  while (first < buffers.size()) {
    if (buffers[first].size() == 0) {
      ++first;
      continue;
    }
    // Armed anew for each partial write, so a slow client that keeps taking bytes is not cut off.
    arm(c, c.options.write_idle_timeout);
    c.last_active.store(Clock::now().time_since_epoch().count());
    auto [ec, n] = co_await write_into(c, buffers);
    disarm(c);
    if (ec) co_return false;
    // Drops what went out, so the next write starts where this one ended.
    while (n > 0) {
      // With buffers of 100 and 50 bytes and n = 120, the first is used up and the second keeps
      // its last 30.
      net::const_buffer& front = buffers[first];
      const std::size_t taken = std::min(n, front.size());
      front += taken;
      n -= taken;
      if (front.size() == 0) ++first;
    }
    if (first > 0) {
      buffers.erase(buffers.begin(), buffers.begin() + static_cast<std::ptrdiff_t>(first));
      first = 0;
    }
  }
  co_return true;
}

bhttp::response<bhttp::empty_body> reply_head(const Response& res, unsigned version) {
  bhttp::response<bhttp::empty_body> out;
  out.version(version);
  out.result(static_cast<unsigned>(res.status));
  // insert() keeps repeated names as separate fields, where set() would leave only the last.
  for (const auto& h : res.headers.fields()) out.insert(h.name, h.value);
  return out;
}

std::string head_bytes(const bhttp::response_header<>& head) {
  // The fields' own writer: the same bytes Beast's serializer sends.
  bhttp::fields::writer writer(head, head.version(), head.result_int());
  return beast::buffers_to_string(writer.get());
}

}  // namespace sorvani::http::detail
