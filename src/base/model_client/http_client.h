#pragma once
// The one HTTP client of both programs, on libcurl. Every call to a model
// server, a provider or a running studio goes through `exchange` under one
// policy: a limit on connecting, on the whole exchange and on silence, a
// ceiling on the reply's size, no proxy taken from the environment, no
// redirect followed, http and https only, and TLS checked against the
// system's roots. Calls block: run them on the blocking pool.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvani::model_client {

// No reply the programs ask for comes near this; a larger one is cut off
// rather than held in memory.
inline constexpr std::size_t kReplyCeiling = 64u << 20;

struct HttpRequest {
  std::string url;
  // Sent as a POST with this body when given; a GET otherwise.
  std::optional<std::string> body;
  // The method by name when the body does not imply it: "POST" without a
  // body goes out with an empty one; another name replaces the method.
  std::string method;
  std::vector<std::string> headers;  // whole lines, "Name: value"
  // Zero leaves a limit off.
  std::chrono::milliseconds connect_limit{0};
  std::chrono::milliseconds time_limit{0};  // connecting to the last byte
  std::chrono::milliseconds idle_limit{0};  // nothing sent or received
  std::size_t reply_ceiling = kReplyCeiling;
  // Each piece of the body as it arrives, in place of collecting it; false
  // stops the exchange.
  std::function<bool(std::string_view)> on_body;
  // Told the reply's status once, before the first piece of its body
  // reaches `on_body` (a streamed reply is read one way on success and
  // another on an error status).
  std::function<void(long status)> on_status;
  // Asked about once a second while the exchange runs, also while the
  // server is silent; false stops it (the reader has gone away).
  std::function<bool()> still_wanted;
};

enum class HttpFailure : std::uint8_t {
  none,
  cannot_start,  // no request could be made
  too_large,     // the reply passed the ceiling
  idle,          // the idle limit struck
  stopped,       // the body callback asked to stop
  transport,     // connecting, sending, receiving or the time limit
};

struct HttpReply {
  HttpFailure failure = HttpFailure::none;
  // Why there is no whole reply, in libcurl's own words for a transport
  // failure; empty when there is none.
  std::string error;
  long status = 0;  // 0 when no status line came back
  std::string body;  // empty when `on_body` took it
  std::string effective_url;

  bool ok() const { return failure == HttpFailure::none; }
  bool answered() const { return status != 0; }
};

// One connection kept across requests (a keep-alive is reused); not for
// use by two threads at once.
class HttpSession {
 public:
  HttpSession();
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  HttpReply exchange(const HttpRequest& request);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// One request on a connection of its own.
HttpReply http_exchange(const HttpRequest& request);

// Readies the client library. Called by main before other threads start,
// as the library asks; the first session does it otherwise.
void prepare_http_client();

}  // namespace sorvani::model_client
