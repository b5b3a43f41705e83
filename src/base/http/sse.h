#pragma once
// Server-sent events: a reply whose body is a stream of events, written by
// a producer coroutine for as long as the client stays.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/http/message.h"

namespace sorvani::http {

struct SseEvent {
  // A constructor rather than an aggregate: g++ 12 miscompiles aggregate
  // temporaries inside a co_await expression (`co_await out.send({...})`
  // frees a string twice); with a constructor the same code is sound.
  SseEvent(std::string data_text, std::string event_name = {})
      : data(std::move(data_text)), event(std::move(event_name)) {}

  std::string data;   // may span lines: each becomes its own "data:" line
  std::string event;  // the "event:" name, none when empty
};

// The event as it goes on the wire, ending with its blank line.
std::string format_sse_event(const SseEvent& event);

// The producer's side of one event stream. Sends wait while the client is
// slower than the producer.
class SseSender {
 public:
  struct Impl;
  explicit SseSender(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  // False once the client has gone or the server is stopping: the
  // producer should then return.
  boost::asio::awaitable<bool> send(const SseEvent& event);

  // False once the client has gone or the server is stopping, for a
  // producer that waits on something else between its events.
  bool open() const;

 private:
  std::shared_ptr<Impl> impl_;
};

using SseProducer = std::function<boost::asio::awaitable<void>(SseSender)>;

// A 200 reply with these headers (Content-Type "text/event-stream" unless
// given) whose body is what `producer` sends. The stream ends when the
// producer returns.
Response sse_response(Headers headers, SseProducer producer,
                      std::chrono::milliseconds keep_alive =
                          std::chrono::seconds(15));

}  // namespace sorvani::http
