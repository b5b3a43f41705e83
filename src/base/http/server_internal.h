#pragma once
// The server's insides shared by its translation units: a connection with
// its deadline, the reads and writes every kind of reply uses, and the table
// of open connections. Included only by this folder's .cpp files.
//
// Connections use the plain socket and write each reply's head and body
// themselves: one read and one write operation are instantiated for every
// kind of body, instead of one composed Beast operation per body type.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "base/http/byte_stream.h"
#include "base/http/message.h"
#include "base/http/router.h"
#include "base/http/server.h"

namespace sorvani::http::detail {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using Parser = bhttp::request_parser<bhttp::string_body>;
using BeastRequest = bhttp::request<bhttp::string_body>;

inline constexpr auto kTuple = net::as_tuple(net::use_awaitable);

struct Connection {
  Connection(tcp::socket s, const ServerOptions& limits);

  Connection(std::shared_ptr<ByteStream> over, const ServerOptions& limits,
             const net::any_io_executor& executor);

  // The bytes travel over `socket`, or over `stream` when one is given (a
  // peer stream); the socket then stays unopened.
  tcp::socket socket;
  std::shared_ptr<ByteStream> stream;
  std::uint64_t id = 0;          // given by ConnectionTable::add()
  const ServerOptions& options;  // the server's, which outlives its connections

  // Everything below is touched on the connection's strand only.

  // Closes the socket once `deadline` has passed (see arm()).
  net::steady_timer watchdog;
  Clock::time_point deadline = Clock::time_point::max();
  bool watching = true;
  bool timed_out = false;

  bool busy = false;      // a request is being handled, to be let finish
  bool stopping = false;  // the server is stopping: no further requests
  bool idle = false;      // waiting for the first byte of a request
  bool in_head = false;   // reading a request's head, after its first byte
  bool in_body = false;   // reading a request's body, before its handler runs
  // When the connection was accepted or last began to write, read by the
  // table from any thread. A client that has read a reply comes after the
  // write that sent it, so the order of these stamps is the order in which
  // clients were served, however late each connection's strand resumes.
  std::atomic<Clock::rep> last_active{Clock::now().time_since_epoch().count()};
  // Ends what the connection is waiting on right now.
  std::function<void()> close_now;
};

// Closes the socket of `c`; held by the connection itself, so it must not
// own it.
std::function<void()> close_socket(Connection* c);

// The connection's watchdog: runs beside the connection on its strand until
// stop_watchdog(), closing the connection when a deadline passes.
net::awaitable<void> watch_deadline(std::shared_ptr<Connection> c);
// What the connection waits for next must happen within `limit`.
void arm(Connection& c, Clock::duration limit);
// No time limit for now (a handler runs, an event stream waits for events).
void disarm(Connection& c);
// Ends the watchdog; the socket is about to be handed over or closed.
void stop_watchdog(Connection& c);

// The connection's own transport: up to `into.size()` bytes read, a
// gathering write, the send side finished, the whole closed.
net::awaitable<ByteStream::Transfer> read_into(Connection& c, net::mutable_buffer into);
net::awaitable<ByteStream::Transfer> write_into(Connection& c,
                                                const std::vector<net::const_buffer>& from);
void finish_sending(Connection& c);
void close_transport(Connection& c);

// Reads what the client sends next into `buffer`, within the deadline.
net::awaitable<beast::error_code> read_some(Connection& c, beast::flat_buffer& buffer);

// Writes `buffers` whole; a client that takes nothing for the write idle
// limit is dropped. False when the connection cannot go on.
net::awaitable<bool> write_all(Connection& c, std::vector<net::const_buffer> buffers);

// The head of a reply: status line, the handler's headers, the blank line.
bhttp::response<bhttp::empty_body> reply_head(const Response& res, unsigned version);
// The head as it goes on the wire.
std::string head_bytes(const bhttp::response_header<>& head);

// Sends a file body after its head; false when the connection cannot go on
// (the client left, or the file could not be read to the end after the
// head promised its length).
net::awaitable<bool> send_file(Connection& c, Response res, unsigned version, bool keep_alive,
                               bool head);

// Writes the event stream's head and then its events until the producer
// returns (true) or the client goes (false).
net::awaitable<bool> stream_events(Connection& c, Response res, unsigned version);

// Completes the opening handshake with the request and hands the socket to
// the route's session.
net::awaitable<void> take_over(Connection& c, BeastRequest request, Response res);

// The open connections, so that stopping the server reaches them all and a
// newcomer beyond the cap can close the slowest or the longest idle.
class ConnectionTable {
 public:
  // What a connection is doing, as the cap sees it: only one that waits
  // for a request, or is reading a head or a body its handler has not yet
  // been given, may be closed for a newcomer.
  enum class State { busy, idle, head, body };

  // Gives `c` its id and counts it in, from `address` (its peer's IP);
  // false once the server is stopping.
  bool add(const std::shared_ptr<Connection>& c, std::string address = {});
  void remove(std::uint64_t id);
  std::size_t size();
  // The open connections from `address`.
  std::size_t count_from(std::string_view address);
  // Marks a connection as waiting for a request, reading a head or a body
  // (since now) or none of these.
  void set_state(std::uint64_t id, State state);
  // The connection a newcomer closes (of those from `address`, when one is
  // given), taken off the lists: the unfinished head that began longest
  // ago, else the idle connection that was served longest ago, else the
  // unfinished body that began longest ago (a request part way sent is the
  // producer's work, given up last); none when every connection is busy.
  std::shared_ptr<Connection> take_one_to_close(std::optional<std::string_view> address = std::nullopt);
  std::size_t count_in(State state);
  // Marks the server as stopping and returns the open connections.
  std::vector<std::shared_ptr<Connection>> stop();

 private:
  struct Entry {
    std::weak_ptr<Connection> connection;
    State state = State::busy;
    Clock::time_point head_began = {};  // or its body's, while one is read
    std::string address;
  };
  std::shared_ptr<Connection> take_first(State state, std::optional<std::string_view> address);

  std::mutex mutex_;
  bool stopping_ = false;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, Entry> entries_;
};

// What every connection of one server shares.
struct ServerShared {
  ServerShared(std::shared_ptr<const Router> r, ServerOptions o)
      : router(std::move(r)), options(std::move(o)) {}

  std::shared_ptr<const Router> router;
  const ServerOptions options;
  ConnectionTable connections;
};

// Serves requests on `c` until it ends; the caller keeps `server` alive,
// then closes the socket and stops the watchdog.
net::awaitable<void> serve_connection(ServerShared& server, std::shared_ptr<Connection> c);

}  // namespace sorvani::http::detail
