/*
 * Formats events as wire text and queues that text on the channel that stream_events drains into
 * the reply's chunks. sse_response only stores the producer and its interval in the reply; nothing
 * runs until that reply is streamed. The channel is bounded, so a full one holds the producer
 * back.
 */
#include "base/http/sse.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/http/sse_internal.h"

namespace sorvani::http {

std::string format_sse_event(const SseEvent& event) {
  std::string out;
  if (!event.event.empty()) out += "event: " + event.event + "\n";
  std::string_view data = event.data;
  // "a\nb" gives two data lines, "a\n" gives "a" and an empty one, and empty data still gives one.
  while (true) {
    const std::size_t nl = data.find('\n');
    std::string_view line = data.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out += "data: ";
    out += line;
    out += '\n';
    if (nl == std::string_view::npos) break;
    data.remove_prefix(nl + 1);
  }
  out += '\n';
  return out;
}

namespace {

boost::asio::awaitable<bool> send_text(std::shared_ptr<SseSender::Impl> impl,
                                       std::string text) {
  const boost::system::error_code no_error;
  auto [ec] = co_await impl->channel.async_send(
      no_error, std::move(text),
      boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return !ec;
}

}  // namespace

boost::asio::awaitable<bool> SseSender::send(const SseEvent& event) {
  // The text is built before the coroutine exists, so `event` need not outlive this call.
  return send_text(impl_, format_sse_event(event));
}

bool SseSender::open() const { return impl_->channel.is_open(); }

Response sse_response(Headers headers, SseProducer producer,
                      std::chrono::milliseconds keep_alive) {
  Response r;
  r.headers = std::move(headers);
  if (!r.headers.contains("Content-Type")) {
    r.headers.set("Content-Type", "text/event-stream");
  }
  r.sse = SseBody{std::move(producer), keep_alive};
  return r;
}

}  // namespace sorvani::http
