#pragma once
// The request and reply records every route works with. No Beast types here:
// route files include this (through router.h) and stay cheap to compile.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error/error.h"

namespace sorvani::http {

enum class Method { Get, Head, Post, Put, Delete, Patch, Options, Other };

// The method's name as written on the request line ("GET"); "" for Other.
std::string_view method_name(Method method);
Method method_from_name(std::string_view name);

struct Header {
  std::string name;
  std::string value;
};

// Header fields in the order received or added; names match without regard
// to letter case, and a name may occur more than once.
class Headers {
 public:
  void add(std::string name, std::string value);
  // Replaces every field of that name with one field.
  void set(std::string name, std::string value);
  void remove(std::string_view name);

  // The first field of that name.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  const std::vector<Header>& fields() const { return fields_; }
  std::size_t size() const { return fields_.size(); }

 private:
  std::vector<Header> fields_;
};

bool equals_ignore_case(std::string_view a, std::string_view b);

// Decoded query pairs in the order of the query string.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;
// Path parameters by name, in the order of the route pattern's segments.
using PathParams = std::vector<std::pair<std::string, std::string>>;

// Whether the client that sent a request is still there. The server marks
// it gone when the connection ends while the handler runs, so work done for
// that client alone (a call to a model) can stop instead of running on to
// its own limit. Shared: a job on another thread may hold it.
class ClientPresence {
 public:
  bool gone() const { return gone_.load(std::memory_order_acquire); }
  void mark_gone() { gone_.store(true, std::memory_order_release); }

 private:
  std::atomic<bool> gone_{false};
};

struct Request {
  Method method = Method::Get;
  std::string method_text;  // as received, also for Method::Other
  std::string target;       // path and query as received
  std::string path;         // the target up to "?", not decoded
  QueryPairs query;         // form-decoded ("+" is a space, %XX escapes)
  Headers headers;
  std::string body;         // filled before the handler runs
  // With a spooling endpoint: the file holding the body instead of `body`.
  // The handler may move it away; whatever is left there is removed after
  // the reply.
  std::string body_file;
  PathParams params;        // percent-decoded; a wildcard tail too
  int version = 11;         // 10 for HTTP/1.0, 11 for HTTP/1.1
  // Marked by the server when the client leaves while the handler runs
  // (never for a request that came over a peer stream).
  std::shared_ptr<ClientPresence> presence = std::make_shared<ClientPresence>();

  // The named path parameter, "" when the route has none of that name.
  std::string_view param(std::string_view name) const;
  // The first query value of that key.
  std::optional<std::string_view> query_value(std::string_view key) const;
};

class SseSender;
class WebSocket;

// A reply body made by a producer coroutine, one event at a time, while the
// connection stays open (server-sent events).
struct SseBody {
  std::function<boost::asio::awaitable<void>(SseSender)> producer;
  // A comment line goes out when no event was sent for this long, so that
  // proxies keep the stream open and a client that left is noticed.
  std::chrono::milliseconds keep_alive{15000};
};

// An open file descriptor, closed when the last reply holding it is gone:
// after its body was sent, or when the client left half way.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  int fd() const { return fd_; }

 private:
  int fd_;
};

// A reply body that stays on disk: the server sends `length` bytes from
// `offset` in pieces, after a Content-Length of `length`. The handler opens
// the file, so a file that is missing is the handler's own reply.
struct FileBody {
  // Null only in a reply to HEAD, which tells the length and sends nothing.
  std::shared_ptr<const FileHandle> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// A body of `length` bytes from `offset` of the open file `fd`, which the
// body takes over.
FileBody file_body(int fd, std::uint64_t offset, std::uint64_t length);

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // Bytes that live as long as the program (the files compiled into it):
  // sent from where they lie instead of being copied into `body`, which is
  // then ignored.
  std::optional<std::string_view> static_body;
  // Set for a body read from a file while it is sent: the body above is
  // ignored.
  std::optional<FileBody> file;
  // Set for an event stream: the body above is ignored, the stream follows
  // the headers with chunked transfer coding.
  std::optional<SseBody> sse;
  // Set for an accepted WebSocket upgrade: after the 101 reply the server
  // hands the connection to this coroutine.
  std::function<boost::asio::awaitable<void>(WebSocket)> websocket;
  // The connection is closed after this reply.
  bool close = false;
};

// %XX escapes decoded; a malformed escape stays as written.
std::string percent_decode(std::string_view text);
// application/x-www-form-urlencoded: pairs split on "&", "+" is a space.
QueryPairs parse_query(std::string_view query);

// Replies.
inline constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";
inline constexpr std::string_view kApplicationJson = "application/json";

Response empty_reply(int status);
Response text_reply(int status, std::string text);
// Bytes already written as JSON.
Response json_reply(std::string json, int status = 200);
// A JSON writer's outcome: its bytes, or 500 with the writer's message.
Response json_reply(Result<std::string> written, int status = 200);
// {"error":"<message>"} with the given status.
Response json_error(int status, std::string_view message);

// The one mapping from an error's kind to a reply: bad_request 400,
// not_found 404, conflict 409, too_large 413, refused 422, busy 503,
// anything else 500. Routes reply to a failure with this, never by reading its text.
int status_of(ErrorKind kind);
// {"error":"<message>"} with the status of the error's kind.
Response error_reply(const Error& error);

// `text` as a JSON string literal, quotes included.
std::string json_quote(std::string_view text);

}  // namespace sorvani::http
