#pragma once
// A small raw-socket HTTP/1.1 client for tests and benchmarks on 127.0.0.1:
// it sends bytes exactly as given (so tests can send what no real client
// would) and reads whole replies, keeping the connection for the next one.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/http/message.h"

namespace sorvani::testing {

struct HttpReply {
  int status = 0;
  http::Headers headers;
  std::string body;
};

class HttpClient {
 public:
  // Connects to 127.0.0.1:port; throws when it cannot. Reads give up after
  // `patience` of silence so a hung server fails the test, not the run
  // (a reply known to take long work waits longer).
  explicit HttpClient(std::uint16_t port, std::chrono::seconds patience = std::chrono::seconds(5));
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // False when the connection failed before every byte was sent (a reset).
  bool send(std::string_view bytes);
  // Reads one whole reply (Content-Length, chunked, or up to the close);
  // a reply to HEAD has no body. None when the connection ended first.
  std::optional<HttpReply> read_reply(bool head = false);
  // Reads the status line and headers only.
  std::optional<HttpReply> read_head();
  // The next chunk of a chunked body; none at its end or on a closed socket.
  std::optional<std::string> read_chunk();
  // True when the server has closed the connection (reads end of stream).
  bool closed_by_server();
  // Reads and drops everything until the server ends the connection (a
  // close or a reset) and returns how many bytes came; none when the
  // connection was still open after five seconds of silence.
  std::optional<std::size_t> drain();

 private:
  bool fill();
  std::optional<std::string> read_line();
  std::optional<std::string> read_exact(std::size_t n);
  int fd_ = -1;
  std::string pending_;
};

// The text of one request: the request line, "Host: 127.0.0.1",
// "Connection: close", the caller's header lines ("Name: value\r\n" each),
// and Content-Length plus the body when a body is given.
std::string http_request(std::string_view method, std::string_view target,
                         std::string_view header_lines = {},
                         std::optional<std::string_view> body = {});

// A request written as a case file holds it: "METHOD /path", header lines
// up to an empty line, then the body (none without the empty line);
// "{token}" anywhere stands for `token`.
std::string request_from_text(std::string_view text, std::string_view token);

// How long http_exchange waits through silence for a reply it expects: a
// guard against a hung server, long enough for work that takes a while on
// a machine that is busy (a render, a check of a large program).
inline constexpr std::chrono::seconds kReplyPatience{60};

// Sends `raw` on a fresh connection and reads the reply; a reply to a HEAD
// request is read as headers only. Status 0 when no whole reply came back.
HttpReply http_exchange(std::uint16_t port, std::string_view raw);

// Status line, header fields, and all that follows the blank line as the
// body; status 0 when the text holds no whole head.
HttpReply parse_http_reply(const std::string& text);

// The errno of a plain TCP connect to 127.0.0.1:port, 0 when it connected:
// ECONNREFUSED says nobody listens there any more, where a socket still
// listening takes the connection into its queue (and 0 comes back) whether
// or not anyone will ever accept it.
int connect_error(std::uint16_t port);

}  // namespace sorvani::testing
