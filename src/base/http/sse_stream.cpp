// Event streams: a chunked reply written event by event while the producer
// runs and the client stays.

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/http/server_internal.h"
#include "base/http/sse_internal.h"

namespace sorvani::http::detail {
namespace {

// A comment line alone: clients skip it, and it keeps the stream open.
constexpr std::string_view kKeepAliveComment = ":\n\n";

// The size line of a chunk in the chunked transfer coding.
std::string chunk_size_line(std::size_t size) {
  char text[2 * sizeof(std::size_t) + 3];
  const int n = std::snprintf(text, sizeof text, "%zx\r\n", size);
  return std::string(text, static_cast<std::size_t>(n));
}

net::awaitable<bool> write_chunk(Connection& c, const std::string& data) {
  static constexpr std::string_view kCrlf = "\r\n";
  const std::string size_line = chunk_size_line(data.size());
  std::vector<net::const_buffer> buffers{net::buffer(size_line), net::buffer(data),
                                         net::buffer(kCrlf.data(), kCrlf.size())};
  co_return co_await write_all(c, std::move(buffers));
}

net::awaitable<bool> write_last_chunk(Connection& c) {
  static constexpr std::string_view kLast = "0\r\n\r\n";
  std::vector<net::const_buffer> buffers{net::buffer(kLast.data(), kLast.size())};
  co_return co_await write_all(c, std::move(buffers));
}

// A client that leaves while the stream is quiet is noticed at once rather
// than at the next write: its socket turns readable with the end of the
// stream. Peeking takes nothing, so bytes a client sent ahead stay for the
// next request. The wait is started before anything goes out to which the
// client could answer by leaving (the reactor tells a wait only of what
// arrives after it starts), and it starts again when the socket it was told
// of holds nothing: a readiness left over from the request's own bytes,
// which a busy reactor can deliver late, says nothing about the client.
void watch_for_leaving(Connection& c, std::shared_ptr<SseSender::Impl> sender,
                       std::shared_ptr<bool> ended) {
  c.socket.async_wait(
      tcp::socket::wait_read,
      [&c, sender = std::move(sender), ended = std::move(ended)](const beast::error_code& ec) mutable {
        if (ec || *ended) return;
        char byte = 0;
        const ssize_t n = ::recv(c.socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) return;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
          watch_for_leaving(c, std::move(sender), std::move(ended));
          return;
        }
        sender->channel.close();
      });
}

}  // namespace

net::awaitable<bool> stream_events(Connection& c, Response res, unsigned version) {
  auto ex = co_await net::this_coro::executor;
  auto sender = std::make_shared<SseSender::Impl>(ex);
  c.close_now = [&c, sender] {
    sender->channel.close();
    close_transport(c);
  };
  // A stream has no end of its own: stopping the server ends it.
  c.busy = false;
  if (c.stopping) c.close_now();

  // Every event goes out as soon as it is written: small writes are the
  // whole point of a stream, so they must not wait for the last one's
  // acknowledgement.
  beast::error_code no_delay_failed;
  if (!c.stream) c.socket.set_option(tcp::no_delay(true), no_delay_failed);

  auto ended = std::make_shared<bool>(false);
  if (!c.stream) watch_for_leaving(c, sender, ended);

  auto head = reply_head(res, version);
  head.chunked(true);
  const std::string head_text = head_bytes(head.base());
  std::vector<net::const_buffer> head_buffers{net::buffer(head_text)};
  if (!co_await write_all(c, std::move(head_buffers))) {
    *ended = true;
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
        co_await sender->channel.async_send(boost::system::error_code(net::error::eof),
                                            std::string(), kTuple);
      },
      net::detached);

  // Keep-alive comments: one whenever `every` has passed since the last
  // thing written, event or comment, so a silent producer's client hears
  // something at every interval and a busy stream carries none.
  auto timer = std::make_shared<net::steady_timer>(ex);
  auto last_write = std::make_shared<std::chrono::steady_clock::time_point>(
      std::chrono::steady_clock::now());
  net::co_spawn(
      ex,
      [sender, timer, last_write, ended, every = res.sse->keep_alive]() -> net::awaitable<void> {
        while (!*ended) {
          timer->expires_at(*last_write + every);
          co_await timer->async_wait(kTuple);
          if (*ended) co_return;
          if (std::chrono::steady_clock::now() - *last_write < every) continue;
          // Counted from now, so that the comment waiting in the queue is
          // not asked for twice.
          *last_write = std::chrono::steady_clock::now();
          sender->channel.try_send(beast::error_code{}, std::string(kKeepAliveComment));
        }
      },
      net::detached);

  // Waiting for the next event has no time limit; each write has the
  // connection's write limit, so a client that stopped reading is dropped.
  bool client_stayed = true;
  while (true) {
    auto [ec, text] = co_await sender->channel.async_receive(kTuple);
    if (ec) break;
    if (text.empty()) continue;  // an empty chunk would end the body
    if (!co_await write_chunk(c, text)) {
      client_stayed = false;
      break;
    }
    *last_write = std::chrono::steady_clock::now();
  }
  *ended = true;
  timer->cancel();
  if (!c.stream) {
    beast::error_code ignored;
    c.socket.cancel(ignored);  // the watch for the client's leaving
  }
  sender->channel.close();
  if (client_stayed) client_stayed = co_await write_last_chunk(c);
  co_return client_stayed;
}

}  // namespace sorvani::http::detail
