/*
 * Answers two GET requests about the touchpad: one searches for the device on each call, the other
 * holds the connection open and writes frames as server-sent events. Both hand their blocking work
 * to spawn_blocking, and both turn a failed result into a 503 with the error's text. The stream
 * subscribes before its reply exists, so a failure can still be a plain error reply. After that
 * the receiver moves into the producer and on into the streaming coroutine, whose end releases it.
 */
#include "integrations/touchpad/routes/touchpad_routes.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/blocking.h"
#include "base/http/sse.h"
#include "integrations/touchpad/layout.h"
#include "integrations/touchpad/reader.h"
#include "integrations/touchpad/touchpad_state.h"
#include "records/touchpad.h"
#include "server/state/helpers.h"

namespace sorvani::touchpad {
namespace {

using boost::asio::awaitable;
using namespace boost::asio::experimental::awaitable_operators;
using http::Request;
using http::Response;
using server::AppState;

using FrameReceiver = async::BroadcastReceiver<TouchFrame>;

// How often a stream waiting for frames looks whether its browser is still
// there, so a stream nobody reads lets the reader retire.
constexpr std::chrono::milliseconds kClientCheck{250};

std::shared_ptr<TouchpadReader> reader_of(const AppState& state) {
  return state.subsystems.get<TouchpadState>().reader;
}

// Searches through the provider directly, so it neither starts nor joins the reader. The lambda
// holds its own shared pointer, which keeps the reader and its provider alive while the search
// runs elsewhere.
awaitable<Response> info_handler(std::shared_ptr<AppState> state, Request&) {
  auto find = [reader = reader_of(*state)] { return find_touchpad(reader->provider()); };
  Result<TouchpadInfo> info = co_await async::spawn_blocking(std::move(find));
  if (!info) co_return server::json_error(503, info.error().message);
  co_return http::json_reply(write_json_reply(*info));
}

// The next frame, or none when the wait ended to look at the browser.
awaitable<std::optional<async::Received<TouchFrame>>> next_frame(FrameReceiver& frames) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, kClientCheck);
  auto received = frames.recv();
  auto waited = timer.async_wait(boost::asio::use_awaitable);
  // The operator waits for whichever finishes first and cancels the other. Index 1 is the timer,
  // so a wait of 250 ms without a frame comes back as none.
  std::variant<async::Received<TouchFrame>, std::monostate> first =
      co_await (std::move(received) || std::move(waited));
  if (first.index() == 1) co_return std::nullopt;
  co_return std::get<0>(std::move(first));
}

awaitable<void> stream_frames(std::string info_json, std::shared_ptr<FrameReceiver> frames,
                              http::SseSender out) {
  const http::SseEvent info(std::move(info_json), "info");
  if (!co_await out.send(info)) co_return;
  while (out.open()) {
    std::optional<async::Received<TouchFrame>> next = co_await next_frame(*frames);
    // An empty wait goes back to the loop's test of out.open(); without it, a touchpad at rest
    // would leave a closed browser unnoticed.
    if (!next) continue;
    if (next->status == async::RecvStatus::closed) co_return;
    if (next->status != async::RecvStatus::value) continue;  // a lag: go on with what is held
    const http::SseEvent frame(write_json_compact(*next->value), "frame");
    if (!co_await out.send(frame)) co_return;
  }
}

awaitable<Response> stream_handler(std::shared_ptr<AppState> state, Request&) {
  auto subscribe = [reader = reader_of(*state)] { return reader->subscribe(); };
  Result<TouchSubscription> subscription = co_await async::spawn_blocking(std::move(subscribe));
  if (!subscription) co_return server::json_error(503, subscription.error().message);
  std::string info_json = write_json_compact(subscription->info);
  auto frames = std::make_shared<FrameReceiver>(std::move(subscription->frames));
  http::Headers headers;
  headers.set("Content-Type", "text/event-stream");
  headers.set("Cache-Control", "no-cache");
  // The call moves both captures out, so a producer serves one stream: a second call would pass on
  // a null receiver.
  http::SseProducer producer = [info_json = std::move(info_json),
                                frames = std::move(frames)](http::SseSender out) mutable {
    // The stream owns the receiver from here: once it ends, the reader
    // sees one subscriber fewer.
    return stream_frames(std::move(info_json), std::move(frames), std::move(out));
  };
  co_return http::sse_response(std::move(headers), std::move(producer));
}

}  // namespace

void add_touchpad_routes(http::Router& router, std::shared_ptr<AppState> state) {
  // A browser's EventSource cannot set request headers of its own; with the token accepted in the
  // query, such a client can open these paths.
  router.get("/api/app/touchpad/info", http::token_in_query(server::with_state(state, info_handler)));
  router.get("/api/app/touchpad", http::token_in_query(server::with_state(state, stream_handler)));
}

}  // namespace sorvani::touchpad
